// The one port to the operating system. Every Windows operation the installer uses goes
// through this interface; Win32Services calls the real API (one call per operation) and
// SimWindows behaves like Windows over a machine folder on any host.
//
// Conventions follow Win32 so that the real adapter stays a pass-through:
//  - a failing call returns false / kInvalidFileAttributes / kInvalidFile and leaves its
//    Win32 error code in GetLastError();
//  - registry calls return the error code directly (LSTATUS);
//  - a null `const char16_t*` is a NULL argument of the API.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "support/Text.h"
#include "support/os/SystemErrors.h"

namespace kestu {

// File attributes.
enum : uint32_t {
  kFileAttributeReadOnly = 0x1,
  kFileAttributeHidden = 0x2,
  kFileAttributeSystem = 0x4,
  kFileAttributeDirectory = 0x10,
  kFileAttributeArchive = 0x20,
  kFileAttributeNormal = 0x80,
  kInvalidFileAttributes = 0xFFFFFFFFu,
};

// Registry value types.
enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Predefined root keys, with their HKEY values.
enum class RegRoot : uint32_t {
  ClassesRoot = 0x80000000u,
  CurrentUser = 0x80000001u,
  LocalMachine = 0x80000002u,
  Users = 0x80000003u,
};

// Special folders used by the shortcut set.
enum : int {
  kCsidlCommonPrograms = 0x17,
  kCsidlCommonDesktopDirectory = 0x19,
};

// Message box flags and answers.
enum : uint32_t {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbIconError = 0x10,
  kMbIconInformation = 0x40,
};
enum : int { kIdOk = 1, kIdCancel = 2 };

// Show commands.
enum : int { kSwShowNormal = 1, kSwShow = 5 };

// How CreateFile opens: for reading an existing file, for writing a new or truncated file,
// or for writing a file that must not exist yet (no swap-in between create and use).
enum class FileOpen { ReadExisting, CreateAlways, CreateNew };

using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;
using KeyHandle = std::uintptr_t;
using WindowHandle = std::uintptr_t;  // HWND; 0 for none

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

// TOKEN_ELEVATION_TYPE: Default when the account has no split token (user account control
// off, or an account it does not split), Full for the elevated half, Limited for the other.
enum class ElevationType : uint32_t { Default = 1, Full = 2, Limited = 3 };

// The desktop's shell process as this process finds it.
enum class DesktopShell {
  Absent,            // the shell's window list has no desktop (no shell runs it)
  Elevated,          // its token is elevated
  NotElevated,
  ElevationUnknown,  // its process or token cannot be opened or asked
};

// The two ways the port starts a program or opens an address.
enum class StartWay {
  Direct,        // ShellExecuteW of this process
  DesktopShell,  // IShellDispatch2::ShellExecute of the desktop's shell (ShellExecuteAsDesktopUser)
};

// How far a start through the desktop's shell went.
enum class DesktopStart {
  Started,              // the shell took the request and reported success
  NotHandedOver,        // a step before the hand-over failed: nothing was started
  FailedAfterHandOver,  // the shell had the request and reported a failure: it may have started it
};

// A shell link object (CLSID_ShellLink with IShellLinkW and IPersistFile).
class ShellLink {
 public:
  virtual ~ShellLink() = default;
  virtual void SetPath(const Text& target) = 0;
  virtual void SetWorkingDirectory(const Text& folder) = 0;
  virtual void SetDescription(const Text& description) = 0;
  // IPersistFile::Save(path, FALSE); true when the file was written.
  virtual bool Save(const Text& linkPath) = 0;
};

// A named object held by this process: while it lives, another taking the same name fails.
// The system drops it when the process ends, however it ends.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// What taking a named guard gave: the guard, or why there is none. Only HeldElsewhere means
// that another process has the name; Failed is any other reason the object could not be made.
struct InstanceGuardResult {
  enum class Outcome { Taken, HeldElsewhere, Failed };
  Outcome outcome = Outcome::Failed;
  std::unique_ptr<InstanceGuard> guard;  // set when Taken
  uint32_t error = 0;                    // the Win32 error when not Taken
};

class WindowsServices {
 public:
  virtual ~WindowsServices() = default;

  virtual uint32_t GetLastError() = 0;

  // System.
  virtual OsVersion GetVersion() = 0;                        // GetVersionExW
  virtual Text GetTempPath() = 0;                            // GetTempPathW, as the system writes it
  virtual Text GetFullPathName(const Text& path) = 0;        // GetFullPathNameW
  virtual Text GetCurrentDirectory() = 0;                    // GetCurrentDirectoryW
  virtual bool SetCurrentDirectory(const Text& path) = 0;    // SetCurrentDirectoryW
  virtual Text SystemErrorText(uint32_t code) = 0;           // FormatMessageW, without the line break
  // SHGetSpecialFolderLocation + SHGetPathFromIDListW; empty when the lookup fails.
  virtual Text GetSpecialFolderPath(int csidl) = 0;
  // CreateMutexW(no security, not owned, name), kept until the guard is destroyed. HeldElsewhere
  // when a process already holds that name (kErrorAlreadyExists, or kErrorAccessDenied for a
  // holder of another user); Failed with the error when the object cannot be made otherwise.
  virtual InstanceGuardResult TakeInstanceGuard(const Text& name) = 0;

  // Files and folders.
  virtual uint32_t GetFileAttributes(const Text& path) = 0;  // kInvalidFileAttributes on failure
  virtual bool SetFileAttributes(const Text& path, uint32_t attributes) = 0;
  // FindFirstFileW + FindClose: attributes of the first match, kInvalidFileAttributes when none.
  virtual uint32_t FindFirstFileAttributes(const Text& path) = 0;
  virtual bool CreateDirectory(const Text& path) = 0;        // one level, default security
  virtual bool RemoveDirectory(const Text& path) = 0;
  virtual bool DeleteFile(const Text& path) = 0;
  // MoveFileExW with MOVEFILE_WRITE_THROUGH only: a rename that fails when `to` exists.
  virtual bool MoveFile(const Text& from, const Text& to) = 0;
  // CreateFileW without sharing: ReadExisting = GENERIC_READ/OPEN_EXISTING; the others
  // GENERIC_READ|GENERIC_WRITE with CREATE_ALWAYS or CREATE_NEW, normal attributes.
  virtual FileHandle CreateFile(const Text& path, FileOpen how) = 0;
  virtual bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) = 0;
  virtual bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) = 0;
  virtual bool SetFilePointer(FileHandle file, int64_t offset) = 0;  // from the beginning
  virtual bool CloseHandle(FileHandle file) = 0;

  // Private-profile files (GetPrivateProfileStringW / WritePrivateProfileStringW).
  // Returns the count of characters copied, without the terminating NUL, exactly as Win32.
  virtual uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                           char16_t* buffer, uint32_t size, const Text& file) = 0;
  virtual bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                         const Text& file) = 0;

  // Registry (HKEY_LOCAL_MACHINE and friends; KEY_ALL_ACCESS, no view flag). Return LSTATUS.
  virtual uint32_t RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) = 0;  // RegCreateKeyExW
  virtual uint32_t RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) = 0;    // RegOpenKeyExW
  // RegQueryValueExW: data may be null to ask for type and size only.
  virtual uint32_t RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) = 0;
  virtual uint32_t RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) = 0;
  virtual uint32_t RegCloseKey(KeyHandle key) = 0;

  // Resources of the running module (FindResourceW, LoadResource, LockResource, SizeofResource).
  // False when there is no such resource.
  virtual bool FindModuleResource(const Text& type, const Text& name, const uint8_t** data, uint32_t* size) = 0;

  // Shell.
  // CoCreateInstance(CLSID_ShellLink); throws EOleSysError or EIntfCastError when it cannot be had.
  virtual std::unique_ptr<ShellLink> CreateShellLink() = 0;
  // ShellExecuteW; returns the API's instance value (greater than 32 on success).
  virtual intptr_t ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                                const char16_t* directory, int showCommand) = 0;
  // Facts for starting programs as the person at the desktop rather than as this process.
  // GetTokenInformation(TokenElevationType) of this process's token; nullopt when the system
  // cannot say (Windows XP knows no such class).
  virtual std::optional<ElevationType> GetProcessElevationType() = 0;
  // The desktop's shell: the window that IShellWindows::FindWindowSW(SWC_DESKTOP) names, and
  // the TokenElevation of its process's token. Absent when there is no such window.
  virtual DesktopShell FindDesktopShell() = 0;
  // IShellDispatch2::ShellExecute of the desktop's shell, reached through
  // IShellWindows::FindWindowSW(SWC_DESKTOP): the desktop's shell starts the file with its own
  // rights. A null or empty verb, parameters or directory is passed as none. The call that hands
  // the request to the shell is the point of no return: see DesktopStart.
  virtual DesktopStart ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                                 const char16_t* directory, int showCommand) = 0;
  // MessageBoxW; returns the button chosen (kIdOk, kIdCancel, ...).
  virtual int MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) = 0;
};

}  // namespace kestu
