#include "tools/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>

#include "support/Errors.h"

namespace kestu {

namespace {

std::string HostPath(const Text& path) { return ToUtf8(path); }

bool ParentExists(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  return parent.empty() || std::filesystem::is_directory(parent, ignored);
}

}  // namespace

bool HostFiles::FailFromErrno() {
  switch (errno) {
    case ENOENT: return Fail(kErrorFileNotFound);
    case ENOTDIR: return Fail(kErrorPathNotFound);
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: return Fail(kErrorAccessDenied);
    case EEXIST: return Fail(kErrorFileExists);
    case ENOTEMPTY: return Fail(kErrorDirNotEmpty);
    case ENOSPC: case EDQUOT: case EFBIG: return Fail(kErrorDiskFull);
    case ENAMETOOLONG: return Fail(kErrorFilenameTooLong);
    case ENOMEM: return Fail(kErrorNotEnoughMemory);
    case EBADF: return Fail(kErrorInvalidHandle);
    case EINVAL: return Fail(kErrorInvalidParameter);
    default: return Fail(kErrorGenFailure);
  }
}

Text HostFiles::GetTempPath() {
  const char* tmp = std::getenv("TMPDIR");
  return FromUtf8(std::string(tmp && *tmp ? tmp : "/tmp") + "/");
}

Text HostFiles::GetFullPathName(const Text& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(HostPath(path), error);
  if (error) return path;
  return FromUtf8(full.lexically_normal().string());
}

Text HostFiles::GetCurrentDirectory() {
  std::error_code error;
  return FromUtf8(std::filesystem::current_path(error).string());
}

bool HostFiles::SetCurrentDirectory(const Text& path) {
  return ::chdir(HostPath(path).c_str()) == 0 || FailFromErrno();
}

Text HostFiles::SystemErrorText(uint32_t code) {
  if (const SystemError* known = FindSystemError(code)) return known->text;
  return u"Unknown error " + IntToText(code) + u".";
}

uint32_t HostFiles::GetFileAttributes(const Text& path) {
  struct stat info {};
  if (::stat(HostPath(path).c_str(), &info) != 0) {
    if (errno == ENOENT && !ParentExists(HostPath(path))) Fail(kErrorPathNotFound);
    else FailFromErrno();
    return kInvalidFileAttributes;
  }
  if (S_ISDIR(info.st_mode)) return kFileAttributeDirectory;
  return (info.st_mode & S_IWUSR) ? kFileAttributeArchive : kFileAttributeArchive | kFileAttributeReadOnly;
}

bool HostFiles::SetFileAttributes(const Text& path, uint32_t attributes) {
  struct stat info {};
  std::string host = HostPath(path);
  if (::stat(host.c_str(), &info) != 0) return FailFromErrno();
  mode_t mode = (attributes & kFileAttributeReadOnly) ? (info.st_mode & ~mode_t{0222}) : (info.st_mode | S_IWUSR);
  return ::chmod(host.c_str(), mode) == 0 || FailFromErrno();
}

bool HostFiles::CreateDirectory(const Text& path) {
  std::string host = HostPath(path);
  if (::mkdir(host.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) return Fail(kErrorAlreadyExists);
  if (errno == ENOENT) return Fail(kErrorPathNotFound);
  return FailFromErrno();
}

bool HostFiles::RemoveDirectory(const Text& path) { return ::rmdir(HostPath(path).c_str()) == 0 || FailFromErrno(); }

bool HostFiles::DeleteFile(const Text& path) {
  std::string host = HostPath(path);
  struct stat info {};
  if (::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(kErrorAccessDenied);
  return ::unlink(host.c_str()) == 0 || FailFromErrno();
}

bool HostFiles::MoveFile(const Text& from, const Text& to) {
  // link + unlink: like MoveFileExW without replacing, it fails when `to` exists.
  const std::string source = HostPath(from), target = HostPath(to);
  if (::link(source.c_str(), target.c_str()) != 0) return errno == EEXIST ? Fail(kErrorAlreadyExists) : FailFromErrno();
  return ::unlink(source.c_str()) == 0 || FailFromErrno();
}

FileHandle HostFiles::CreateFile(const Text& path, FileOpen how) {
  std::string host = HostPath(path);
  int flags = O_RDONLY;
  if (how == FileOpen::CreateAlways) flags = O_RDWR | O_CREAT | O_TRUNC;
  if (how == FileOpen::CreateNew) flags = O_RDWR | O_CREAT | O_EXCL;
  int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ENOENT && !ParentExists(host)) Fail(kErrorPathNotFound);
    else FailFromErrno();
    return kInvalidFile;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // Windows opens no folder as a file
    ::close(fd);
    Fail(kErrorAccessDenied);
    return kInvalidFile;
  }
  return fd;
}

bool HostFiles::ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) {
  *read = 0;
  auto* at = static_cast<char*>(buffer);
  while (*read < size) {
    ssize_t got = ::read(static_cast<int>(file), at + *read, size - *read);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailFromErrno();
    if (got == 0) break;
    *read += static_cast<uint32_t>(got);
  }
  return true;
}

bool HostFiles::WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) {
  *written = 0;
  auto* at = static_cast<const char*>(data);
  while (*written < size) {
    ssize_t put = ::write(static_cast<int>(file), at + *written, size - *written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put == 0 ? Fail(kErrorDiskFull) : FailFromErrno();
    *written += static_cast<uint32_t>(put);
  }
  return true;
}

bool HostFiles::SetFilePointer(FileHandle file, int64_t offset) {
  return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0 || FailFromErrno();
}

bool HostFiles::CloseHandle(FileHandle file) { return ::close(static_cast<int>(file)) == 0 || FailFromErrno(); }

uint32_t HostFiles::GetPrivateProfileString(const char16_t*, const char16_t*, const char16_t* defaultValue,
                                            char16_t* buffer, uint32_t size, const Text&) {
  // No profile files here: the default comes back, as Windows gives it for a missing file.
  if (size == 0) return 0;
  Text value = defaultValue ? Text(defaultValue) : Text();
  if (value.size() >= size) value.resize(size - 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = u'\0';
  Fail(kErrorFileNotFound);
  return static_cast<uint32_t>(value.size());
}

bool HostFiles::WritePrivateProfileString(const char16_t*, const char16_t*, const char16_t*, const Text&) {
  return Fail(kErrorAccessDenied);
}

bool HostFiles::FindModuleResource(const Text&, const Text&, const uint8_t**, uint32_t*) {
  Fail(kErrorFileNotFound);
  return false;
}

std::unique_ptr<ShellLink> HostFiles::CreateShellLink() { throw EOleSysError(u"Class not registered"); }

intptr_t HostFiles::ShellExecute(WindowHandle, const char16_t*, const Text&, const char16_t*, const char16_t*, int) {
  Fail(kErrorFileNotFound);
  return kErrorFileNotFound;  // SE_ERR_FNF
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ifstream old(path, std::ios::binary);
  if (old && std::vector<uint8_t>(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()) == data) return;
  old.close();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace kestu
