#include "support/os/sim/SimRegistryFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/os/SystemErrors.h"
#include "support/os/sim/SimMachineSettings.h"

namespace kestu::sim {

namespace fs = std::filesystem;

namespace {

constexpr char kRegistryFile[] = "registry.reg";
constexpr char kJournalFile[] = "registry.journal";
constexpr char kReplacementSuffix[] = ".new-";

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string ErrorText(uint32_t code) {
  const SystemError* known = FindSystemError(code);
  return known ? ToUtf8(known->text) : std::string();
}

// A host file descriptor, closed when it goes (which also drops its lock).
class HostDescriptor {
 public:
  explicit HostDescriptor(int fd) : fd_(fd) {}
  ~HostDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  HostDescriptor(const HostDescriptor&) = delete;
  HostDescriptor& operator=(const HostDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Releases the lock held on an open file when it goes.
class HeldLock {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  ~HeldLock() { flock(fd_, LOCK_UN); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// The whole content of an open file: the Win32 error, 0 on success.
uint32_t ReadWholeDescriptor(int fd, std::string* bytes) {
  bytes->clear();
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MachineFileError(errno);
    if (n == 0) return 0;
    bytes->append(chunk, static_cast<size_t>(n));
    at += n;
  }
}

// Writes all of `bytes` with write(2), at the end for an O_APPEND descriptor: the Win32 error,
// 0 on success. One call unless the disk fills up.
uint32_t WriteAllDescriptor(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MachineFileError(errno);
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void RegistryFiles::Load(RegistryStore& registry) {
  const std::string registryFile = root_ + "/" + kRegistryFile;
  const std::string journalFile = root_ + "/" + kJournalFile;
  // The journal stays locked while both files are read, so that no fold replaces registry.reg
  // and removes the journal in between. A journal removed before the lock was taken has been
  // folded already: the one made after it, if any, is read instead.
  int journalFd = -1;
  for (;;) {
    journalFd = open(journalFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (journalFd < 0) break;
    struct stat st;
    if (flock(journalFd, LOCK_SH) != 0 || fstat(journalFd, &st) != 0 || st.st_nlink > 0) break;
    close(journalFd);
  }
  const HostDescriptor journal(journalFd);
  if (journalFd < 0 && errno != ENOENT) throw MachineFolderError(journalFile + ": cannot be read; left as it is");

  std::error_code error;
  const fs::file_status status = fs::status(registryFile, error);
  if (status.type() != fs::file_type::not_found) {
    if (status.type() != fs::file_type::regular)
      throw MachineFolderError(registryFile + ": not a regedit export but " +
                               (status.type() == fs::file_type::directory ? "a folder" : "no regular file") +
                               "; left as it is");
    std::ifstream in(registryFile, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) throw MachineFolderError(registryFile + ": cannot be read; left as it is");
    const std::string problem = registry.Import(content.str());
    if (!problem.empty())
      throw MachineFolderError(registryFile + ": not a regedit export (" + problem + "); left as it is");
  }
  if (journalFd < 0) return;
  struct stat st;
  if (fstat(journalFd, &st) != 0 || !S_ISREG(st.st_mode))
    throw MachineFolderError(journalFile + ": not a registry journal but a folder or no regular file; left as it is");
  std::string bytes;
  if (ReadWholeDescriptor(journalFd, &bytes) != 0)
    throw MachineFolderError(journalFile + ": cannot be read; left as it is");
  // A last record cut short (its process ended while appending) was never a change made.
  const std::optional<size_t> whole = WholeJournalLength(bytes);
  if (!whole)
    throw MachineFolderError(journalFile +
                             ": not a registry journal (it does not begin with \"Windows Registry Editor " +
                             "Version 5.00\" in UTF-16); left as it is");
  if (*whole == 0) return;
  const std::string problem = registry.Import(std::string_view(bytes).substr(0, *whole));
  if (!problem.empty())
    throw MachineFolderError(journalFile + ": not a regedit export (" + problem + "); left as it is");
}

// A fold that never finished (its process killed) leaves its replacement file; one being
// written holds a lock on it, so only the unlocked ones are removed. Done when the registry is
// changed, so that a machine only read changes nothing.
void RegistryFiles::RemoveLeftReplacements() {
  const std::string prefix = std::string(kRegistryFile) + kReplacementSuffix;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(entry.path().c_str());
    close(fd);
  }
}

uint32_t RegistryFiles::Writable() const {
  struct stat st;
  const std::string registryFile = root_ + "/" + kRegistryFile;
  if (stat(registryFile.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return kErrorAccessDenied;
  // The folder takes the journal, the replacement file and its rename.
  if (stat(root_.c_str(), &st) != 0) return MachineFileError(errno);
  if (!(st.st_mode & S_IWUSR)) return kErrorAccessDenied;
  if (access(root_.c_str(), W_OK) != 0) return MachineFileError(errno);
  return 0;
}

uint32_t RegistryFiles::OpenJournalLocked(uint64_t* size) {
  const std::string path = root_ + "/" + kJournalFile;
  for (;;) {
    if (journalFd_ < 0) {
      RemoveLeftReplacements();
      const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return MachineFileError(errno);
      journalFd_ = fd;
      journalEnd_ = UINT64_MAX;  // what the journal holds is looked at before the first append
    }
    while (flock(journalFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    uint32_t error = fstat(journalFd_, &st) != 0 ? MachineFileError(errno) : 0;
    if (!error && st.st_nlink == 0) {
      CloseJournal();  // folded and removed by another machine, this machine's records with it
      continue;
    }
    if (!error && !(st.st_mode & S_IWUSR)) error = kErrorAccessDenied;
    if (error) flock(journalFd_, LOCK_UN);
    *size = static_cast<uint64_t>(st.st_size);
    return error;
  }
}

uint32_t RegistryFiles::AppendLocked(uint64_t size, const std::string& records) {
  if (size != journalEnd_) {
    // Another machine appended, or a process ended in the middle of an append: the record it
    // cut short goes before this one is added.
    std::string bytes;
    if (uint32_t error = ReadWholeDescriptor(journalFd_, &bytes)) return error;
    const std::optional<size_t> whole = WholeJournalLength(bytes);
    if (!whole) return kErrorGenFailure;  // no journal any more: left for a person to look at
    if (*whole < size && ftruncate(journalFd_, static_cast<off_t>(*whole)) != 0) return MachineFileError(errno);
    size = *whole;
  }
  const std::string bytes = (size == 0 ? JournalHeader() : std::string()) + pendingKeyRecords_ + records;
  if (uint32_t error = WriteAllDescriptor(journalFd_, bytes)) {
    // What a full disk took of it is taken back: the journal ends with its last whole record,
    // and a journal this append made goes again.
    journalEnd_ = ftruncate(journalFd_, static_cast<off_t>(size)) == 0 ? size : UINT64_MAX;
    if (size == 0) unlink((root_ + "/" + kJournalFile).c_str());
    return error;
  }
  journalEnd_ = size + bytes.size();
  return 0;
}

uint32_t RegistryFiles::Append(const std::string& records) {
  if (pendingKeyRecords_.empty() && records.empty()) return 0;
  uint32_t error = Writable();
  uint64_t size = 0;
  if (!error) error = OpenJournalLocked(&size);
  if (!error) {
    const HeldLock locked(journalFd_);
    error = AppendLocked(size, records);
  }
  if (error) {
    if (!journalHasChanges_) CloseJournal();
    return error;
  }
  journalHasChanges_ = true;
  pendingKeyRecords_.clear();
  // The records are kept; a fold that fails now is tried again after the next change.
  if (journalEnd_ > kFoldBound) Fold();
  return 0;
}

uint32_t RegistryFiles::Fold() {
  if (!journalHasChanges_) return 0;
  if (uint32_t error = Writable()) return error;
  while (flock(journalFd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  {
    const HeldLock locked(journalFd_);
    struct stat st;
    if (fstat(journalFd_, &st) != 0) return MachineFileError(errno);
    if (st.st_nlink > 0) {
      std::string journal;
      if (uint32_t error = ReadWholeDescriptor(journalFd_, &journal)) return error;
      const std::optional<size_t> whole = WholeJournalLength(journal);
      if (!whole) return kErrorGenFailure;  // no journal any more: left for a person to look at
      // registry.reg and the journal as they are now, with the records of every machine.
      RegistryStore folded;
      const std::string registryFile = root_ + "/" + kRegistryFile;
      if (fs::exists(registryFile) && !folded.Import(ReadHostFile(registryFile)).empty()) return kErrorGenFailure;
      if (*whole > 0 && !folded.Import(std::string_view(journal).substr(0, *whole)).empty()) return kErrorGenFailure;
      if (uint32_t error = WriteRegistryFile(folded.Export())) return error;
      // Removed under its lock: a machine that appends next finds it gone and makes a new one.
      if (unlink((root_ + "/" + kJournalFile).c_str()) != 0) return MachineFileError(errno);
    }
    // (A journal already removed was folded by another machine, this machine's records with it.)
  }
  CloseJournal();
  return 0;
}

uint32_t RegistryFiles::WriteRegistryFile(const std::string& bytes) {
  const std::string path = root_ + "/" + kRegistryFile;
  std::string name = path + kReplacementSuffix + "XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return MachineFileError(errno);
  flock(fd, LOCK_EX);  // marks it as in use (see RemoveLeftRegistryReplacements)
  fchmod(fd, 0644);
  uint32_t error = WriteAllDescriptor(fd, bytes);
  // Renamed while still open and locked, so no other machine takes it for one left behind.
  if (!error && std::rename(name.c_str(), path.c_str()) != 0) error = MachineFileError(errno);
  if (error) unlink(name.c_str());
  if (close(fd) != 0 && !error) error = MachineFileError(errno);
  return error;
}

void RegistryFiles::CloseJournal() {
  if (journalFd_ < 0) return;
  close(journalFd_);
  journalFd_ = -1;
  journalEnd_ = 0;
  journalHasChanges_ = false;
}

void RegistryFiles::KeyMade(const std::string& record) {
  pendingKeyRecords_ += record;
  Append({});
}

uint32_t RegistryFiles::Save() {
  if (uint32_t error = Append({})) return error;
  return Fold();
}

void RegistryFiles::Close() {
  if (uint32_t error = Append({}))
    std::fprintf(stderr, "%s/%s: cannot be written: %s The keys made since the last change are lost.\n", root_.c_str(),
                 kJournalFile, ErrorText(error).c_str());
  if (uint32_t error = Fold())
    std::fprintf(stderr, "%s/%s: cannot be saved: %s The changes stay in %s.\n", root_.c_str(), kRegistryFile,
                 ErrorText(error).c_str(), kJournalFile);
  CloseJournal();
}

}  // namespace kestu::sim
