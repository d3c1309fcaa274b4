// Small file helpers for tests, through the port (so they work on both machines).
#pragma once

#include <string>
#include <vector>

#include "support/os/WindowsServices.h"

namespace kestu {

inline bool WriteBytes(WindowsServices& os, const Text& path, const std::string& bytes) {
  FileHandle file = os.CreateFile(path, FileOpen::CreateAlways);
  if (file == kInvalidFile) return false;
  uint32_t written = 0;
  bool ok = os.WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) && written == bytes.size();
  os.CloseHandle(file);
  return ok;
}

// The file's bytes; an empty string with ok=false when it cannot be read.
inline std::string ReadBytes(WindowsServices& os, const Text& path, bool* ok = nullptr) {
  std::string bytes;
  FileHandle file = os.CreateFile(path, FileOpen::ReadExisting);
  if (ok) *ok = file != kInvalidFile;
  if (file == kInvalidFile) return bytes;
  char buffer[65536];
  uint32_t read = 0;
  while (os.ReadFile(file, buffer, sizeof buffer, &read) && read > 0) bytes.append(buffer, read);
  os.CloseHandle(file);
  return bytes;
}

}  // namespace kestu
