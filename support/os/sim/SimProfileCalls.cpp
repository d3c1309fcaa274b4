#include "support/os/sim/SimProfileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestu::sim {

namespace {

struct ProfileFd {
  explicit ProfileFd(int descriptor) : fd(descriptor) {}
  ~ProfileFd() {
    if (fd >= 0) close(fd);
  }
  ProfileFd(const ProfileFd&) = delete;
  ProfileFd& operator=(const ProfileFd&) = delete;
  int fd;
};

int64_t ModifiedNs(const struct stat& st) { return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec; }

}  // namespace

Text ProfileFiles::ProfilePath(const Text& file) const {
  return file.find_first_of(u"\\/") == Text::npos ? u"C:\\Windows\\" + file : file;
}

std::shared_ptr<ProfileDocument> ProfileFiles::ProfileOf(const FileSystem::Target& t, uint32_t* error) {
  *error = t.error                ? t.error
           : !t.exists            ? kErrorFileNotFound
           : t.directory          ? kErrorAccessDenied
           : files_.InUse(t.host) ? uint32_t{kErrorSharingViolation}
                                  : 0u;
  if (*error) return nullptr;
  ProfileFd in(open(t.host.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.fd < 0 || fstat(in.fd, &st) != 0) {
    *error = MachineFileError(errno);
    return nullptr;
  }
  Cache& c = cache_;
  if (c.document && c.host == t.host && c.device == st.st_dev && c.inode == st.st_ino &&
      c.size == static_cast<uint64_t>(st.st_size) && c.modifiedNs == ModifiedNs(st) && c.codePage == settings_.codePage)
    return c.document;
  c.document.reset();  // its memory is free before the new file is read
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = read(in.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = MachineFileError(errno);
      return nullptr;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  auto document = std::make_shared<ProfileDocument>(ProfileDocument::Parse(bytes, settings_.codePage));
  c = {t.host,
       static_cast<uint64_t>(st.st_dev),
       static_cast<uint64_t>(st.st_ino),
       static_cast<uint64_t>(st.st_size),
       ModifiedNs(st),
       settings_.codePage,
       document};
  return document;
}

uint32_t ProfileFiles::WriteInPlace(const FileSystem::Target& t, const std::string& bytes) {
  if (t.error) return t.error;
  if (t.root || (t.exists && (t.directory || t.readOnly))) return kErrorAccessDenied;
  if (t.trailingSeparator) return kErrorInvalidName;
  if (files_.InUse(t.host)) return kErrorSharingViolation;
  const uint64_t oldSize = t.exists ? t.size : 0;
  const std::optional<uint64_t> freeSpace = files_.FreeSpace();
  if (freeSpace && bytes.size() > oldSize + *freeSpace) return kErrorDiskFull;
  ProfileFd out(open(t.host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (out.fd < 0) return MachineFileError(errno);
  uint32_t error = 0;
  if (bytes.size() > oldSize) {
    int code = posix_fallocate(out.fd, 0, static_cast<off_t>(bytes.size()));
    if (code != 0) error = MachineFileError(code);
  }
  for (size_t done = 0; done < bytes.size() && !error;) {
    ssize_t n = pwrite(out.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = MachineFileError(errno);
    else done += static_cast<size_t>(n);
  }
  if (!error && bytes.size() < oldSize && ftruncate(out.fd, static_cast<off_t>(bytes.size())) != 0)
    error = MachineFileError(errno);
  if (error && !t.exists) unlink(t.host.c_str());  // the call made it: nothing stays behind
  if (!error && freeSpace)
    files_.SetFreeSpace(*freeSpace + oldSize - std::min<uint64_t>(*freeSpace + oldSize, bytes.size()));
  return error;
}

uint32_t ProfileFiles::GetString(const char16_t* section, const char16_t* key, TextView fallback, char16_t* buffer,
                                 uint32_t size, const Text& file) {
  uint32_t error = 0;
  std::shared_ptr<ProfileDocument> doc = ProfileOf(files_.Locate(ProfilePath(file)), &error);
  bool missing = error == kErrorFileNotFound || error == kErrorPathNotFound;
  if (error) lastError_ = error;
  // A file that cannot be read gives the default; a missing one reads as empty.
  if (error && !missing) return CopyTruncated(buffer, size, fallback);
  if (missing) return ProfileDocument(settings_.codePage).GetString(section, key, fallback, buffer, size);
  return doc->GetString(section, key, fallback, buffer, size);
}

bool ProfileFiles::WriteString(const char16_t* section, const char16_t* key, const char16_t* value, const Text& file) {
  if (!section) return Fail(kErrorFileNotFound);
  FileSystem::Target t = files_.Locate(ProfilePath(file));
  if (t.error) return Fail(t.error);
  // The file is opened for writing before anything is compared.
  if (t.exists && (t.directory || t.readOnly)) return Fail(kErrorAccessDenied);
  std::shared_ptr<ProfileDocument> cached;
  if (t.exists) {
    uint32_t error = 0;
    cached = ProfileOf(t, &error);
    if (error) return Fail(error);
  }
  // Changed on a copy: the cached parse stays that of the file until the write succeeded.
  ProfileDocument doc = cached ? *cached : ProfileDocument(settings_.codePage);
  bool changed = !key ? doc.DeleteSection(section)
                 : !value ? doc.DeleteKey(section, key)
                          : doc.SetValue(section, key, value);
  if (!changed) return true;
  cache_.document.reset();
  uint32_t error = WriteInPlace(t, doc.Serialize());
  return error ? Fail(error) : true;
}

}  // namespace kestu::sim
