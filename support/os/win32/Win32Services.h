// The port on real Windows: each operation is one call of the Win32 API (or the one
// documented pair, such as FindFirstFileW with its FindClose), nothing more.
// COM is not initialised here; the program (and the test program) does that first.
#pragma once

#include <memory>

#include "support/os/WindowsServices.h"
#include "support/os/win32/WinApi.h"

namespace kestu {

// The registry functions the adapter calls, by default the system's own. A test may give
// functions of the same signatures that note each call and pass it on, to hold the adapter to
// the exact access rights and view it asks for (which a 64-bit process under Wine cannot show
// by their effect).
struct RegistryFunctions {
  decltype(&::RegCreateKeyExW) createKey = ::RegCreateKeyExW;
  decltype(&::RegOpenKeyExW) openKey = ::RegOpenKeyExW;
  decltype(&::RegQueryValueExW) queryValue = ::RegQueryValueExW;
  decltype(&::RegSetValueExW) setValue = ::RegSetValueExW;
  decltype(&::RegCloseKey) closeKey = ::RegCloseKey;
};

class Win32Services : public WindowsServices {
 public:
  Win32Services() = default;
  explicit Win32Services(const RegistryFunctions& registry) : registry_(registry) {}

  uint32_t GetLastError() override;

  OsVersion GetVersion() override;
  Text GetTempPath() override;
  Text GetFullPathName(const Text& path) override;
  Text GetCurrentDirectory() override;
  bool SetCurrentDirectory(const Text& path) override;
  Text SystemErrorText(uint32_t code) override;
  Text GetSpecialFolderPath(int csidl) override;
  InstanceGuardResult TakeInstanceGuard(const Text& name) override;

  uint32_t GetFileAttributes(const Text& path) override;
  bool SetFileAttributes(const Text& path, uint32_t attributes) override;
  uint32_t FindFirstFileAttributes(const Text& path) override;
  bool CreateDirectory(const Text& path) override;
  bool RemoveDirectory(const Text& path) override;
  bool DeleteFile(const Text& path) override;
  bool MoveFile(const Text& from, const Text& to) override;
  FileHandle CreateFile(const Text& path, FileOpen how) override;
  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override;
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override;
  bool SetFilePointer(FileHandle file, int64_t offset) override;
  bool CloseHandle(FileHandle file) override;

  uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                   char16_t* buffer, uint32_t size, const Text& file) override;
  bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                 const Text& file) override;

  uint32_t RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) override;
  uint32_t RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) override;
  uint32_t RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) override;
  uint32_t RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) override;
  uint32_t RegCloseKey(KeyHandle key) override;

  bool FindModuleResource(const Text& type, const Text& name, const uint8_t** data, uint32_t* size) override;

  std::unique_ptr<ShellLink> CreateShellLink() override;
  intptr_t ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                        const char16_t* directory, int showCommand) override;
  std::optional<ElevationType> GetProcessElevationType() override;
  DesktopShell FindDesktopShell() override;
  DesktopStart ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                         const char16_t* directory, int showCommand) override;
  int MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) override;

 private:
  RegistryFunctions registry_;
};

}  // namespace kestu
