// Where the process looks for the DLLs it loads by name: the system folder only, never the
// folder setup.exe was started from (a downloads folder may hold a planted DLL).
#pragma once

#include "support/os/win32/WinApi.h"

namespace kestu {

// The two calls that narrow the search. Both are looked up at run time: Vista and 7 have the
// first only with update KB2533623, and the XP-level headers declare neither.
struct DllSearchCalls {
  BOOL(WINAPI* setDefaultDllDirectories)(DWORD flags) = nullptr;
  BOOL(WINAPI* setDllDirectory)(LPCWSTR folder) = nullptr;
};

enum class DllSearch {
  SystemFolderOnly,      // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
  CurrentFolderRemoved,  // SetDllDirectoryW(L""): the fallback without the update
  Unchanged,             // neither call exists or works
};

// The calls as `kernel32` exports them; a missing one stays empty.
DllSearchCalls FindDllSearchCalls(HMODULE kernel32);

// Narrows the search with the strongest call that works.
DllSearch HardenDllSearch(const DllSearchCalls& calls);

}  // namespace kestu
