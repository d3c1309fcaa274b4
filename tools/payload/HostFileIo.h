// Whole files on the host, by host path, for the build tools. A failure is the file layer's error
// of the setup program (EFOpenError, EFCreateError, EReadError, EWriteError) with Windows' text
// for the failure (support/os/SystemErrors.h), so the tools and both adapters say the same.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Errors.h"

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

// An error of the setup program's kinds met while working on one file, with that file's name
// ("<full path>: EReadError: Stream read error"): the message alone does not say which of 46.
class FileFault : public std::runtime_error {
 public:
  FileFault(const std::string& file, const KestuError& error)
      : std::runtime_error(FullHostPath(file) + ": " + error.Kind() + ": " + error.what()) {}
};

// Runs `work` on `file`; an error that does not name a file already (the open and create errors
// do) leaves it as a FileFault naming `file`.
template <typename Work>
auto OnFile(const std::string& file, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const EFileStreamError&) {
    throw;
  } catch (const KestuError& error) {
    throw FileFault(file, error);
  }
}

}  // namespace kestu
