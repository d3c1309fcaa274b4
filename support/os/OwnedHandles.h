// Owners for the handles the Windows port hands out: each is closed through the port exactly once.
#pragma once

#include "support/os/WindowsServices.h"

namespace kestu {

// A file handle of the port, closed on every way out.
class OwnedFile {
 public:
  OwnedFile(WindowsServices& os, FileHandle file) : os_(os), file_(file) {}
  ~OwnedFile() { Close(); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  bool IsOpen() const { return file_ != kInvalidFile; }
  FileHandle Get() const { return file_; }
  // Closes early, where a later step needs the file shut (renamed, reopened, deleted).
  void Close() {
    if (file_ != kInvalidFile) os_.CloseHandle(file_);
    file_ = kInvalidFile;
  }

 private:
  WindowsServices& os_;
  FileHandle file_;
};

// A registry key of the port, closed on every way out; empty until a key is adopted.
class OwnedKey {
 public:
  explicit OwnedKey(WindowsServices& os) : os_(os) {}
  ~OwnedKey() { Close(); }
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;

  bool IsOpen() const { return open_; }
  KeyHandle Get() const { return key_; }
  void Adopt(KeyHandle key) {
    Close();
    key_ = key;
    open_ = true;
  }
  void Close() {
    if (open_) os_.RegCloseKey(key_);
    open_ = false;
  }

 private:
  WindowsServices& os_;
  KeyHandle key_ = 0;
  bool open_ = false;
};

}  // namespace kestu
