// A minimal WindowsServices over the host's POSIX files, for the build tools only: files and
// folders behave as the port describes (Win32 error codes and texts); everything else reports
// failure. Paths are host paths, UTF-8 inside UTF-16 texts.
#pragma once

#include <string>
#include <vector>

#include "support/os/WindowsServices.h"

namespace kestu {

class HostFiles : public WindowsServices {
 public:
  uint32_t GetLastError() override { return lastError_; }

  OsVersion GetVersion() override { return {}; }
  Text GetTempPath() override;
  Text GetFullPathName(const Text& path) override;
  Text GetCurrentDirectory() override;
  bool SetCurrentDirectory(const Text& path) override;
  Text SystemErrorText(uint32_t code) override;
  Text GetSpecialFolderPath(int) override { return {}; }
  // The tools on host files run side by side: they never ask for a guard.
  std::unique_ptr<InstanceGuard> TakeInstanceGuard(const Text&) override { return nullptr; }

  uint32_t GetFileAttributes(const Text& path) override;
  bool SetFileAttributes(const Text& path, uint32_t attributes) override;
  uint32_t FindFirstFileAttributes(const Text& path) override { return GetFileAttributes(path); }
  bool CreateDirectory(const Text& path) override;
  bool RemoveDirectory(const Text& path) override;
  bool DeleteFile(const Text& path) override;
  bool MoveFile(const Text& from, const Text& to) override;
  FileHandle CreateFile(const Text& path, FileOpen how) override;
  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override;
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override;
  bool SetFilePointer(FileHandle file, int64_t offset) override;
  bool CloseHandle(FileHandle file) override;

  uint32_t GetPrivateProfileString(const char16_t*, const char16_t*, const char16_t*, char16_t*, uint32_t,
                                   const Text&) override;
  bool WritePrivateProfileString(const char16_t*, const char16_t*, const char16_t*, const Text&) override;

  uint32_t RegCreateKey(RegRoot, const Text&, KeyHandle*) override { return kErrorAccessDenied; }
  uint32_t RegOpenKey(RegRoot, const Text&, KeyHandle*) override { return kErrorFileNotFound; }
  uint32_t RegQueryValue(KeyHandle, const Text&, uint32_t*, uint8_t*, uint32_t*) override { return kErrorInvalidHandle; }
  uint32_t RegSetValue(KeyHandle, const Text&, uint32_t, const uint8_t*, uint32_t) override { return kErrorInvalidHandle; }
  uint32_t RegCloseKey(KeyHandle) override { return kErrorInvalidHandle; }

  bool FindModuleResource(const Text&, const Text&, const uint8_t**, uint32_t*) override;
  std::unique_ptr<ShellLink> CreateShellLink() override;
  intptr_t ShellExecute(WindowHandle, const char16_t*, const Text&, const char16_t*, const char16_t*, int) override;
  int MessageBox(WindowHandle, const Text&, const Text&, uint32_t) override { return kIdCancel; }

 private:
  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }
  bool FailFromErrno();

  uint32_t lastError_ = kErrorSuccess;
};

// Whole host files, for the build tools. WriteHostFile writes only when the content changes,
// so that an unchanged payload rebuilds nothing (setup.exe's resources depend on the records).
std::vector<uint8_t> ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace kestu
