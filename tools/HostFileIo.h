// Whole files on the host, by host path, for the build tools. A failure is the file layer's error
// of the setup program (EFOpenError, EFCreateError, EReadError, EWriteError) with Windows' text
// for the failure (support/os/SystemErrors.h), so the tools and both adapters say the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestu {

// Closes the descriptor on every way out.
class HostDescriptor {
 public:
  explicit HostDescriptor(int fd) : fd_(fd) {}
  ~HostDescriptor();
  HostDescriptor(const HostDescriptor&) = delete;
  HostDescriptor& operator=(const HostDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Absolute and without "." and "..", as messages name a file.
std::string FullHostPath(const std::string& path);

// Opens `path` for reading: a descriptor, or EFOpenError "Cannot open file "<full path>". <text>".
int OpenHostFileForReading(const std::string& path);

std::vector<uint8_t> ReadHostFile(const std::string& path);
// Creates or replaces the file (EFCreateError when it cannot; EWriteError when a write fails).
void WriteHostFile(const std::string& path, const std::vector<uint8_t>& data);
// As WriteHostFile, but leaves a file that holds `data` already untouched: an unchanged payload
// rebuilds nothing (setup.exe's resources depend on the records).
void UpdateHostFile(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace kestu
