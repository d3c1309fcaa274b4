// Files, folders and private-profile files of the simulated machine, over the host's files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/os/sim/SimPaths.h"
#include "support/os/sim/SimWindows.h"

namespace kestu {

namespace {

constexpr uint32_t kErrorBadNetPath = 53;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorDirectory = 267;
constexpr size_t kMaxNameLength = 255;

uint32_t FromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EISDIR: return kErrorAccessDenied;
    case EROFS: return 19;  // ERROR_WRITE_PROTECT
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC: case EDQUOT: case EFBIG: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EMFILE: case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EBUSY: return kErrorSharingViolation;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

uint32_t AttributesOf(bool directory, bool readOnly) {
  uint32_t attributes = directory ? kFileAttributeDirectory : kFileAttributeArchive;
  return readOnly ? attributes | kFileAttributeReadOnly : attributes;
}

bool WriteAll(int fd, const char* data, size_t size, uint64_t offset, size_t* written) {
  *written = 0;
  while (*written < size) {
    ssize_t n = pwrite(fd, data + *written, size - *written, static_cast<off_t>(offset + *written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> SimWindows::FindEntry(const std::string& folder, const Text& name) const {
  std::string exact = ToUtf8(name);
  struct stat st;
  if (lstat((folder + "/" + exact).c_str(), &st) == 0) return exact;
  // Names match without regard to case; the entry keeps the case it was made with.
  std::optional<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      if (EqualNoCase(FromUtf8(entryName), name)) {
        found = entryName;
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

SimWindows::Target SimWindows::Locate(const Text& path, bool allowWildcards) {
  Target t;
  sim::PathParts parts = sim::SplitFullPath(GetFullPathName(path));
  if (parts.drive == 0) {
    t.error = path.empty() ? kErrorPathNotFound : kErrorBadNetPath;
    return t;
  }
  std::string folder = root_ + "/" + static_cast<char>(parts.drive);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    t.error = kErrorPathNotFound;  // no such drive
    return t;
  }
  t.trailingSeparator = parts.trailingSeparator;
  if (parts.names.empty()) {
    t.root = t.exists = t.directory = true;
    t.host = folder;
    return t;
  }
  for (size_t i = 0; i < parts.names.size(); ++i) {
    const Text& name = parts.names[i];
    bool last = i + 1 == parts.names.size();
    if (name == u"." || name == u".." || sim::HasInvalidNameCharacter(name, allowWildcards && last)) {
      t.error = kErrorInvalidName;
      return t;
    }
    if (name.size() > kMaxNameLength) {
      t.error = kErrorFilenameTooLong;
      return t;
    }
  }
  for (size_t i = 0; i + 1 < parts.names.size(); ++i) {
    std::optional<std::string> entry = FindEntry(folder, parts.names[i]);
    if (!entry || stat((folder + "/" + *entry).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      t.error = kErrorPathNotFound;
      return t;
    }
    folder += "/" + *entry;
  }
  t.lastName = parts.names.back();
  std::optional<std::string> entry;
  if (!sim::HasWildcard(t.lastName)) entry = FindEntry(folder, t.lastName);
  t.host = folder + "/" + (entry ? *entry : ToUtf8(t.lastName));
  if (entry && stat(t.host.c_str(), &st) == 0) {
    t.exists = true;
    t.directory = S_ISDIR(st.st_mode);
    t.readOnly = !(st.st_mode & S_IWUSR);
    t.size = static_cast<uint64_t>(st.st_size);
  }
  return t;
}

std::string SimWindows::HostPath(const Text& windowsPath) {
  Target t = Locate(windowsPath);
  return t.error ? std::string() : t.host;
}

bool SimWindows::InUse(const std::string& host) const {
  if (heldOpen_.count(host)) return true;
  for (const auto& [handle, file] : files_)
    if (file.host == host) return true;
  return false;
}

bool SimWindows::HoldOpen(const Text& path) {
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (t.directory) return Fail(kErrorAccessDenied);
  heldOpen_.insert(t.host);
  return true;
}

void SimWindows::Release(const Text& path) { heldOpen_.erase(Locate(path).host); }

// --- Attributes and folders.

uint32_t SimWindows::GetFileAttributes(const Text& path) {
  if (PlannedFault()) return kInvalidFileAttributes;
  Target t = Locate(path);
  uint32_t error = t.error;
  if (!error && !t.exists) error = kErrorFileNotFound;
  if (!error && t.trailingSeparator && !t.directory) error = kErrorPathNotFound;
  if (error) {
    Fail(error);
    return kInvalidFileAttributes;
  }
  return AttributesOf(t.directory, t.readOnly);
}

bool SimWindows::SetFileAttributes(const Text& path, uint32_t attributes) {
  if (PlannedFault()) return false;
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.exists) return Fail(kErrorFileNotFound);
  // Only the read-only attribute is kept (as the owner-write bit of the host file).
  struct stat st;
  if (stat(t.host.c_str(), &st) != 0) return Fail(FromErrno(errno));
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kFileAttributeReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(t.host.c_str(), mode) != 0) return Fail(FromErrno(errno));
  return true;
}

uint32_t SimWindows::FindFirstFileAttributes(const Text& path) {
  if (PlannedFault()) return kInvalidFileAttributes;
  Target t = Locate(path, true);
  if (t.error || t.root || t.trailingSeparator) {
    Fail(t.error ? t.error : kErrorFileNotFound);
    return kInvalidFileAttributes;
  }
  if (!sim::HasWildcard(t.lastName)) {
    if (t.exists) return AttributesOf(t.directory, t.readOnly);
    Fail(kErrorFileNotFound);
    return kInvalidFileAttributes;
  }
  // The first match in the folder's listing: "." and ".." first (below the root), then the
  // names in case-insensitive order, as NTFS lists them.
  const std::string folder = t.host.substr(0, t.host.rfind('/'));
  const bool belowRoot = folder.size() > root_.size() + 2;
  std::vector<std::pair<Text, std::string>> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (!belowRoot && (name == "." || name == "..")) continue;
      names.emplace_back(FromUtf8(name), name);
    }
    closedir(dir);
  }
  auto rank = [](const Text& n) { return n == u"." ? 0 : n == u".." ? 1 : 2; };
  std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
    if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
    Text x = a.first, y = b.first;
    for (auto& c : x) c = FoldCase(c);
    for (auto& c : y) c = FoldCase(c);
    return x < y;
  });
  for (const auto& [name, hostName] : names) {
    if (!sim::MatchesWildcard(t.lastName, name)) continue;
    struct stat st;
    if (stat((folder + "/" + hostName).c_str(), &st) != 0) continue;
    return AttributesOf(S_ISDIR(st.st_mode), !(st.st_mode & S_IWUSR));
  }
  Fail(kErrorFileNotFound);
  return kInvalidFileAttributes;
}

bool SimWindows::CreateDirectory(const Text& path) {
  if (PlannedFault()) return false;
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (t.root) return Fail(kErrorAccessDenied);
  if (t.exists) return Fail(kErrorAlreadyExists);
  if (mkdir(t.host.c_str(), 0755) != 0) return Fail(FromErrno(errno));
  return true;
}

bool SimWindows::RemoveDirectory(const Text& path) {
  if (PlannedFault()) return false;
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (t.root) return Fail(kErrorAccessDenied);
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (!t.directory) return Fail(kErrorDirectory);
  if (t.readOnly) return Fail(kErrorAccessDenied);
  if (Locate(currentDirectory_).host == t.host) return Fail(kErrorSharingViolation);
  if (rmdir(t.host.c_str()) != 0) return Fail(errno == EEXIST ? kErrorDirNotEmpty : FromErrno(errno));
  return true;
}

bool SimWindows::DeleteFile(const Text& path) {
  if (PlannedFault()) return false;
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (t.directory || t.readOnly) return Fail(kErrorAccessDenied);
  if (InUse(t.host)) return Fail(kErrorSharingViolation);
  if (unlink(t.host.c_str()) != 0) return Fail(FromErrno(errno));
  if (freeSpace_) *freeSpace_ += t.size;
  return true;
}

// --- Open files.

FileHandle SimWindows::CreateFile(const Text& path, FileOpen how) {
  if (PlannedFault()) return kInvalidFile;
  Target t = Locate(path);
  uint32_t error = t.error;
  if (!error && how == FileOpen::CreateNew && t.exists) error = kErrorFileExists;
  if (!error && (t.root || (t.exists && t.directory))) error = kErrorAccessDenied;
  if (!error && t.trailingSeparator) error = t.exists ? kErrorPathNotFound : kErrorInvalidName;
  if (!error) {
    switch (how) {
      case FileOpen::ReadExisting:
        if (!t.exists) error = kErrorFileNotFound;
        break;
      case FileOpen::CreateAlways:
        if (t.exists && t.readOnly) error = kErrorAccessDenied;
        break;
      case FileOpen::CreateNew:
        if (t.exists) error = kErrorFileExists;
        break;
    }
  }
  if (!error && t.exists && InUse(t.host)) error = kErrorSharingViolation;
  if (error) {
    Fail(error);
    return kInvalidFile;
  }
  int flags = O_CLOEXEC;
  if (how == FileOpen::ReadExisting) flags |= O_RDONLY;
  else flags |= O_RDWR | O_CREAT | (t.exists ? O_TRUNC : O_EXCL);
  int fd = open(t.host.c_str(), flags, 0644);
  if (fd < 0) {
    Fail(FromErrno(errno));
    return kInvalidFile;
  }
  if (how != FileOpen::ReadExisting && t.exists && freeSpace_) *freeSpace_ += t.size;
  // CREATE_ALWAYS over an existing file succeeds and says so.
  lastError_ = (how == FileOpen::CreateAlways && t.exists) ? kErrorAlreadyExists : kErrorSuccess;
  FileHandle handle = nextFile_;
  nextFile_ += 4;
  files_[handle] = {fd, t.host, how != FileOpen::ReadExisting, 0};
  return handle;
}

bool SimWindows::ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  if (PlannedFault()) return false;
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  OpenFile& f = it->second;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(f.fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(f.position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(FromErrno(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  f.position += done;
  if (read) *read = static_cast<uint32_t>(done);
  return true;
}

bool SimWindows::WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  if (PlannedFault()) return false;
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  OpenFile& f = it->second;
  if (!f.writable) return Fail(kErrorAccessDenied);
  struct stat st;
  if (fstat(f.fd, &st) != 0) return Fail(FromErrno(errno));
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  // What fits in the free space: the file may grow by at most that much.
  uint64_t fits = size;
  if (freeSpace_ && f.position + size > fileSize + *freeSpace_) {
    uint64_t limit = fileSize + *freeSpace_;
    fits = limit > f.position ? limit - f.position : 0;
  }
  size_t done = 0;
  bool ok = WriteAll(f.fd, static_cast<const char*>(data), static_cast<size_t>(fits), f.position, &done);
  uint32_t error = ok ? 0 : FromErrno(errno);
  if (freeSpace_) {
    uint64_t newSize = std::max(fileSize, f.position + done);
    *freeSpace_ -= std::min(*freeSpace_, newSize - fileSize);
  }
  f.position += done;
  if (written) *written = static_cast<uint32_t>(done);
  if (!error && fits < size) error = kErrorDiskFull;
  return error ? Fail(error) : true;
}

bool SimWindows::SetFilePointer(FileHandle file, int64_t offset) {
  if (PlannedFault()) return false;
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  if (offset < 0) return Fail(kErrorNegativeSeek);
  it->second.position = static_cast<uint64_t>(offset);
  return true;
}

bool SimWindows::CloseHandle(FileHandle file) {
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  close(it->second.fd);
  files_.erase(it);
  return true;
}

// --- Whole files (profiles and links).

uint32_t SimWindows::ReadWholeFile(const Target& t, std::string* bytes) {
  if (t.error) return t.error;
  if (!t.exists) return kErrorFileNotFound;
  if (t.directory) return kErrorAccessDenied;
  if (InUse(t.host)) return kErrorSharingViolation;
  int fd = open(t.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) bytes->append(chunk, static_cast<size_t>(n));
  uint32_t error = n < 0 ? FromErrno(errno) : 0;
  close(fd);
  return error;
}

uint32_t SimWindows::WriteWholeFile(const Target& t, const std::string& bytes) {
  if (t.error) return t.error;
  if (t.root || (t.exists && (t.directory || t.readOnly))) return kErrorAccessDenied;
  if (t.trailingSeparator) return kErrorInvalidName;
  if (InUse(t.host)) return kErrorSharingViolation;
  const uint64_t oldSize = t.exists ? t.size : 0;
  if (freeSpace_ && bytes.size() > oldSize + *freeSpace_) return kErrorDiskFull;
  int fd = open(t.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FromErrno(errno);
  size_t done = 0;
  bool ok = WriteAll(fd, bytes.data(), bytes.size(), 0, &done);
  uint32_t error = ok ? 0 : FromErrno(errno);
  close(fd);
  if (freeSpace_) *freeSpace_ = *freeSpace_ + oldSize - std::min<uint64_t>(*freeSpace_ + oldSize, done);
  return error;
}

}  // namespace kestu
