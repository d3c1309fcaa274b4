/*
 * Reads and writes whole host files through POSIX descriptors and words failures as Windows would.
 * ReadHostFile gets its descriptor from OpenHostFileForReading, WriteHostFile opens its own, and
 * both hand it to a HostDescriptor, so a throw still closes it. UpdateHostFile reads through the
 * one before it writes through the other.
 */
#include "tools/payload/HostFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/Errors.h"
#include "support/os/SystemErrors.h"

namespace kestu {

namespace {

bool ParentExists(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  return parent.empty() || std::filesystem::is_directory(parent, ignored);
}

// Windows tells a missing folder on the way from a missing file.
uint32_t OpenFailure(const std::string& path, int error) {
  // `error` is errno taken by value, since ParentExists makes system calls that may change errno.
  // For "out/a.txt" ENOENT becomes kErrorPathNotFound only when "out" is no folder.
  if (error == ENOENT && !ParentExists(path)) return kErrorPathNotFound;
  return SystemErrorOfErrno(error);
}

Text FileErrorMessage(const char16_t* what, const std::string& path, uint32_t code) {
  const SystemError* known = FindSystemError(code);
  return kestu::FileErrorMessage(what, FromUtf8(FullHostPath(path)), known ? Text(known->text) : Text());
}

}  // namespace

HostDescriptor::~HostDescriptor() {
  // WriteHostFile wraps the result of open before it checks it, so a negative descriptor can
  // arrive here.
  if (fd_ >= 0) ::close(fd_);
}

std::string FullHostPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

int OpenHostFileForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(FileErrorMessage(u"Cannot open file", path, OpenFailure(path, errno)));
  struct stat info {};
  // POSIX lets a folder be opened read-only, so the type is asked for after the open. No
  // HostDescriptor owns `fd` yet, hence the close by hand.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // Windows opens no folder as a file
    ::close(fd);
    throw EFOpenError(FileErrorMessage(u"Cannot open file", path, kErrorAccessDenied));
  }
  return fd;
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  HostDescriptor file(OpenHostFileForReading(path));
  std::vector<uint8_t> data;
  uint8_t piece[65536];
  for (;;) {
    const ssize_t got = ::read(file.Get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError(u"Stream read error");
    if (got == 0) return data;
    data.insert(data.end(), piece, piece + got);
  }
}

void WriteHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  // O_TRUNC drops the old content at the open, so UpdateHostFile has to compare before it calls
  // this.
  HostDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.Get() < 0) throw EFCreateError(FileErrorMessage(u"Cannot create file", path, OpenFailure(path, errno)));
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t put = ::write(file.Get(), data.data() + written, data.size() - written);
    if (put < 0 && errno == EINTR) continue;
    // A write may take only part: of 100 bytes with 60 taken, the next pass offers 40 from offset
    // 60. Zero counts as a failure, or the loop might never end.
    if (put <= 0) throw EWriteError(u"Stream write error");
    written += static_cast<size_t>(put);
  }
}

void UpdateHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == data.size() &&
      !error && ReadHostFile(path) == data)
    return;
  WriteHostFile(path, data);
}

}  // namespace kestu
