// The profile calls of the simulated machine: GetPrivateProfileStringW and
// WritePrivateProfileStringW over ProfileDocument, with the last file's parse kept until the
// file changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/os/sim/SimProfile.h"
#include "support/os/sim/SimWindows.h"

namespace kestu {

namespace {

TextView CString(const char16_t* s) { return s ? TextView(s) : TextView(); }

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

// A profile file named without a folder lives in the Windows folder.
Text SimWindows::ProfilePath(const Text& file) const {
  return file.find_first_of(u"\\/") == Text::npos ? u"C:\\Windows\\" + file : file;
}

std::shared_ptr<sim::ProfileDocument> SimWindows::ProfileOf(const Target& t, uint32_t* error) {
  *error = t.error ? t.error : !t.exists ? kErrorFileNotFound : t.directory ? kErrorAccessDenied
                                                                            : InUse(t.host) ? uint32_t{kErrorSharingViolation} : 0u;
  if (*error) return nullptr;
  ProfileFd in(open(t.host.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.fd < 0 || fstat(in.fd, &st) != 0) {
    *error = MachineFileError(errno);
    return nullptr;
  }
  ProfileCache& c = profileCache_;
  if (c.document && c.host == t.host && c.device == st.st_dev && c.inode == st.st_ino &&
      c.size == static_cast<uint64_t>(st.st_size) && c.modifiedNs == ModifiedNs(st) && c.codePage == codePage_)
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
  auto document = std::make_shared<sim::ProfileDocument>(sim::ProfileDocument::Parse(bytes, codePage_));
  c = {t.host, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
       ModifiedNs(st), codePage_, document};
  return document;
}

// Windows rewrites the profile file in place (no new file, no rename): the space a longer
// content needs is taken before any byte changes, so a disk that is full refuses the write
// and the earlier content stays whole.
uint32_t SimWindows::WriteProfileInPlace(const Target& t, const std::string& bytes) {
  if (t.error) return t.error;
  if (t.root || (t.exists && (t.directory || t.readOnly))) return kErrorAccessDenied;
  if (t.trailingSeparator) return kErrorInvalidName;
  if (InUse(t.host)) return kErrorSharingViolation;
  const uint64_t oldSize = t.exists ? t.size : 0;
  if (freeSpace_ && bytes.size() > oldSize + *freeSpace_) return kErrorDiskFull;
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
  if (!error && freeSpace_) *freeSpace_ = *freeSpace_ + oldSize - std::min<uint64_t>(*freeSpace_ + oldSize, bytes.size());
  return error;
}

uint32_t SimWindows::GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                             const char16_t* defaultValue, char16_t* buffer, uint32_t size,
                                             const Text& file) {
  if (!buffer || size == 0) return 0;
  TextView fallback = sim::TrimDefault(CString(defaultValue).substr(0, CString(defaultValue).find(u'\0')));
  if (PlannedFault()) return sim::CopyTruncated(buffer, size, fallback);
  uint32_t error = 0;
  std::shared_ptr<sim::ProfileDocument> doc = ProfileOf(Locate(ProfilePath(file)), &error);
  bool missing = error == kErrorFileNotFound || error == kErrorPathNotFound;
  if (error) lastError_ = error;
  // A file that cannot be read gives the default; a missing one reads as empty.
  if (error && !missing) return sim::CopyTruncated(buffer, size, fallback);
  if (missing) return sim::ProfileDocument(codePage_).GetString(section, key, fallback, buffer, size);
  return doc->GetString(section, key, fallback, buffer, size);
}

bool SimWindows::WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                           const Text& file) {
  // The flush form: nothing waits to be written here, and the call reports FALSE as on Windows.
  if (!section && !key && !value) return false;
  if (PlannedFault()) return false;
  if (!section) return Fail(kErrorFileNotFound);
  Target t = Locate(ProfilePath(file));
  if (t.error) return Fail(t.error);
  // The file is opened for writing before anything is compared.
  if (t.exists && (t.directory || t.readOnly)) return Fail(kErrorAccessDenied);
  std::shared_ptr<sim::ProfileDocument> cached;
  if (t.exists) {
    uint32_t error = 0;
    cached = ProfileOf(t, &error);
    if (error) return Fail(error);
  }
  // Changed on a copy: the cached parse stays that of the file until the write succeeded.
  sim::ProfileDocument doc = cached ? *cached : sim::ProfileDocument(codePage_);
  bool changed = !key ? doc.DeleteSection(section)
                 : !value ? doc.DeleteKey(section, key)
                          : doc.SetValue(section, key, value);
  if (!changed) return true;
  profileCache_.document.reset();
  uint32_t error = WriteProfileInPlace(t, doc.Serialize());
  return error ? Fail(error) : true;
}

}  // namespace kestu
