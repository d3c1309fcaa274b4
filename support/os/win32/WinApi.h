// The Windows headers, for code that implements or drives the port on real Windows.
// The headers map names such as DeleteFile or MessageBox to their A/W functions with
// macros; those macros would rename the port's methods of the same names, so they are
// dropped here and Win32 code calls the ...W functions by their full names.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shlobj.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>

#undef GetTempPath
#undef GetFullPathName
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef GetFileAttributes
#undef SetFileAttributes
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#undef MoveFile
#undef CreateFile
#undef GetPrivateProfileString
#undef WritePrivateProfileString
#undef RegCreateKey
#undef RegOpenKey
#undef RegQueryValue
#undef RegSetValue
#undef MessageBox
#undef ShellExecute
