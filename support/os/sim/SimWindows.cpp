// The simulated machine: its settings, system queries, registry, resources, shell and faults.
// Files, folders and profile files are in SimFileSystem.cpp.
#include "support/os/sim/SimWindows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/Errors.h"
#include "support/os/ShellLinkErrors.h"
#include "support/os/sim/RegistryViews.h"
#include "support/os/sim/ShellLinkFile.h"
#include "support/os/sim/SimPaths.h"

namespace kestu {

namespace fs = std::filesystem;

namespace {

constexpr char kSettingsFile[] = "machine.ini";
constexpr char kRegistryFile[] = "registry.reg";
constexpr char kJournalFile[] = "registry.journal";
constexpr char kReplacementSuffix[] = ".new-";
constexpr char kShellExecuteLog[] = "shell-execute.log";
constexpr char kGuardFileSuffix[] = ".lock";

// A named object of the machine is a lock on a file of the machine folder: flock is dropped by
// the host when the descriptor closes, also when the process is killed, as Windows drops a
// dead process's mutex.
class SimInstanceGuard final : public InstanceGuard {
 public:
  explicit SimInstanceGuard(int fd) : fd_(fd) {}
  ~SimInstanceGuard() override { close(fd_); }
  SimInstanceGuard(const SimInstanceGuard&) = delete;
  SimInstanceGuard& operator=(const SimInstanceGuard&) = delete;

 private:
  int fd_;
};

constexpr intptr_t kShellExecuteDone = 42;

// What a new machine has.
constexpr const char* kNewMachineFolders[] = {
    "C/Windows",
    "C/Program Files",
    "C/Users/User/AppData/Local/Temp",
    "C/Users/Public/Desktop",
    "C/ProgramData/Microsoft/Windows/Start Menu/Programs",
};
constexpr const char* kNewMachineFolders64Bit[] = {"C/Program Files (x86)"};
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kProgramFilesDir[] = u"C:\\Program Files";
constexpr char16_t kProgramFilesDirX86[] = u"C:\\Program Files (x86)";

// The Program Files values of a new machine, as its registry stores them (a 64-bit machine's
// 32-bit view under Wow6432Node names the x86 folder).
struct NewMachineValue {
  const char16_t* key;
  const char16_t* name;
  const char16_t* data;
};
constexpr NewMachineValue kNewMachineValues32Bit[] = {
    {kCurrentVersionKey, u"ProgramFilesDir", kProgramFilesDir},
};
constexpr NewMachineValue kNewMachineValues64Bit[] = {
    {kCurrentVersionKey, u"ProgramFilesDir", kProgramFilesDir},
    {kCurrentVersionKey, u"ProgramFilesDir (x86)", kProgramFilesDirX86},
    {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", kProgramFilesDirX86},
    {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir (x86)", kProgramFilesDirX86},
};

struct KindName {
  MachineKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {{MachineKind::Bits32, "32-bit"}, {MachineKind::Bits64, "64-bit"}};

struct SpecialFolder {
  int csidl;
  const char16_t* path;
};
constexpr SpecialFolder kSpecialFolders[] = {
    {kCsidlCommonDesktopDirectory, u"C:\\Users\\Public\\Desktop"},
    {kCsidlCommonPrograms, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
};

Text Upper(TextView s) {
  Text out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
void WriteHostFileAtomically(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return;
  }
  std::rename(temporary.c_str(), path.c_str());
}

std::string Quoted(const char16_t* text) { return text ? "\"" + ToUtf8(text) + "\"" : "(null)"; }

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

std::vector<uint8_t> Utf16Z(TextView text) {
  const std::string bytes = ToUtf16Le(Text(text) + u'\0');
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Sets a value in the registry held in memory, as the journal's record of it does.
void SetValue(sim::RegistryStore::Key& key, sim::RegistryStore::Value value) {
  if (sim::RegistryStore::Value* existing = key.FindValue(value.name)) {
    existing->type = value.type;
    existing->data = std::move(value.data);
  } else {
    key.values.push_back(std::move(value));
  }
}

}  // namespace

// The shell link object: keeps the three fields until Save writes them as a .lnk file.
class SimShellLink : public ShellLink {
 public:
  explicit SimShellLink(SimWindows& os) : os_(os) { ++os_.liveShellLinks_; }
  ~SimShellLink() override { --os_.liveShellLinks_; }
  SimShellLink(const SimShellLink&) = delete;
  SimShellLink& operator=(const SimShellLink&) = delete;
  void SetPath(const Text& target) override { link_.target = target; }
  void SetWorkingDirectory(const Text& folder) override { link_.workingDirectory = folder; }
  void SetDescription(const Text& description) override { link_.description = description; }

  bool Save(const Text& linkPath) override {
    if (os_.PlannedFault()) return false;
    sim::ShellLinkData link = link_;
    if (!link.target.empty()) {
      SimWindows::Target target = os_.Locate(link.target);
      if (!target.error && target.exists) {
        link.targetAttributes = os_.AttributesOf(target);
        link.targetSize = target.directory ? 0 : static_cast<uint32_t>(target.size);
      }
    }
    std::vector<uint8_t> bytes = sim::EncodeShellLink(link, os_.codePage_);
    uint32_t error = os_.WriteWholeFile(os_.Locate(linkPath), std::string(bytes.begin(), bytes.end()));
    return error ? os_.Fail(error) : true;
  }

 private:
  SimWindows& os_;
  sim::ShellLinkData link_;
};

const char* MachineKindName(MachineKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "";
}

std::optional<MachineKind> MachineKindFromName(std::string_view name) {
  for (const auto& k : kKindNames)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

SimWindows::SimWindows(const std::string& machineFolder, std::optional<MachineKind> kind) : root_(machineFolder) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  fs::create_directories(root_);
  const bool fresh = !fs::exists(root_ + "/" + kSettingsFile);
  if (!fresh) LoadSettings();
  if (kind && !fresh && *kind != kind_)
    throw MachineFolderError(root_ + ": a " + MachineKindName(kind_) + " machine, not " + MachineKindName(*kind) +
                             " (a machine's kind is chosen when it is made)");
  if (kind) kind_ = *kind;
  LoadRegistry();
  LoadKeptAttributes();
  if (fresh) MakeNewMachine();
}

void SimWindows::LoadRegistry() {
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
  if (journalFd < 0 && errno != ENOENT)
    throw MachineFolderError(journalFile + ": cannot be read; left as it is");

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
    const std::string problem = registry_.Import(content.str());
    if (!problem.empty())
      throw MachineFolderError(registryFile + ": not a regedit export (" + problem + "); left as it is");
  }
  if (journalFd < 0) return;
  struct stat st;
  if (fstat(journalFd, &st) != 0 || !S_ISREG(st.st_mode))
    throw MachineFolderError(journalFile + ": not a registry journal but a folder or no regular file; left as it is");
  std::string bytes;
  if (ReadWholeDescriptor(journalFd, &bytes) != 0) throw MachineFolderError(journalFile + ": cannot be read; left as it is");
  // A last record cut short (its process ended while appending) was never a change made.
  const std::optional<size_t> whole = sim::WholeJournalLength(bytes);
  if (!whole)
    throw MachineFolderError(journalFile + ": not a registry journal (it does not begin with \"Windows Registry Editor " +
                             "Version 5.00\" in UTF-16); left as it is");
  if (*whole == 0) return;
  const std::string problem = registry_.Import(std::string_view(bytes).substr(0, *whole));
  if (!problem.empty())
    throw MachineFolderError(journalFile + ": not a regedit export (" + problem + "); left as it is");
}

// A fold that never finished (its process killed) leaves its replacement file; one being
// written holds a lock on it, so only the unlocked ones are removed. Done when the registry is
// changed, so that a machine only read changes nothing.
void SimWindows::RemoveLeftRegistryReplacements() {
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

SimWindows::~SimWindows() {
  for (auto& [handle, file] : files_) close(file.fd);
  if (uint32_t error = AppendToJournal({}))
    std::fprintf(stderr, "%s/%s: cannot be written: %s The keys made since the last change are lost.\n", root_.c_str(),
                 kJournalFile, ToUtf8(SystemErrorText(error)).c_str());
  if (uint32_t error = FoldJournal())
    std::fprintf(stderr, "%s/%s: cannot be saved: %s The changes stay in %s.\n", root_.c_str(), kRegistryFile,
                 ToUtf8(SystemErrorText(error)).c_str(), kJournalFile);
  CloseJournal();
}

void SimWindows::MakeNewMachine() {
  for (const char* folder : kNewMachineFolders) fs::create_directories(root_ + "/" + folder);
  const bool bits64 = kind_ == MachineKind::Bits64;
  if (bits64)
    for (const char* folder : kNewMachineFolders64Bit) fs::create_directories(root_ + "/" + folder);
  std::string records;
  auto setValues = [&](const auto& values) {
    for (const NewMachineValue& v : values) {
      sim::RegistryStore::Value value{v.name, kRegSz, Utf16Z(v.data)};
      records += sim::JournalRecord(RegRoot::LocalMachine, v.key, &value);
      bool created = false;
      SetValue(*registry_.Create(RegRoot::LocalMachine, v.key, &created), std::move(value));
    }
  };
  if (bits64) setValues(kNewMachineValues64Bit);
  else setValues(kNewMachineValues32Bit);
  uint32_t error = AppendToJournal(records);
  if (!error) error = FoldJournal();
  if (error)
    throw MachineFolderError(root_ + "/" + kRegistryFile + ": cannot be saved: " + ToUtf8(SystemErrorText(error)));
  SaveSettings();
}

// machine.ini: "Name=value" lines in UTF-8; values are kept exactly (no trimming).
void SimWindows::LoadSettings() {
  std::istringstream in(ReadHostFile(root_ + "/" + kSettingsFile));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    Text value = FromUtf8(line.substr(eq + 1));
    if (name == "Version") {
      unsigned major = 0, minor = 0, build = 0;
      if (std::sscanf(line.c_str() + eq + 1, "%u.%u.%u", &major, &minor, &build) >= 2) version_ = {major, minor, build};
    } else if (name == "TempPath") {
      tempPath_ = value;
    } else if (name == "CurrentDirectory") {
      currentDirectory_ = value;
    } else if (name == "Kind") {
      const std::optional<MachineKind> kind = MachineKindFromName(line.substr(eq + 1));
      if (!kind)
        throw MachineFolderError(root_ + "/" + kSettingsFile + ": Kind is 32-bit or 64-bit, not '" +
                                 line.substr(eq + 1) + "'; left as it is");
      kind_ = *kind;
    } else if (name == "CodePage") {
      codePage_ = static_cast<uint32_t>(std::strtoul(line.c_str() + eq + 1, nullptr, 10));
    } else if (name.size() == 16 && name.compare(0, 15, "DriveDirectory.") == 0) {
      driveDirectories_[static_cast<char16_t>(name[15])] = value;
    }
  }
}

void SimWindows::SaveSettings() const {
  std::string text = "; Settings of this simulated Windows machine.\n";
  text += std::string("Kind=") + MachineKindName(kind_) + "\n";
  text += "Version=" + std::to_string(version_.major) + "." + std::to_string(version_.minor) + "." +
          std::to_string(version_.build) + "\n";
  text += "TempPath=" + ToUtf8(tempPath_) + "\n";
  text += "CurrentDirectory=" + ToUtf8(currentDirectory_) + "\n";
  text += "CodePage=" + std::to_string(codePage_) + "\n";
  for (const auto& [letter, folder] : driveDirectories_)
    text += "DriveDirectory." + std::string(1, static_cast<char>(letter)) + "=" + ToUtf8(folder) + "\n";
  WriteHostFileAtomically(root_ + "/" + kSettingsFile, text);
}

uint32_t SimWindows::RegistryWritable() const {
  struct stat st;
  const std::string registryFile = root_ + "/" + kRegistryFile;
  if (stat(registryFile.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return kErrorAccessDenied;
  // The folder takes the journal, the replacement file and its rename.
  if (stat(root_.c_str(), &st) != 0) return MachineFileError(errno);
  if (!(st.st_mode & S_IWUSR)) return kErrorAccessDenied;
  if (access(root_.c_str(), W_OK) != 0) return MachineFileError(errno);
  return 0;
}

uint32_t SimWindows::OpenJournalLocked(uint64_t* size) {
  const std::string path = root_ + "/" + kJournalFile;
  for (;;) {
    if (journalFd_ < 0) {
      RemoveLeftRegistryReplacements();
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

uint32_t SimWindows::AppendLocked(uint64_t size, const std::string& records) {
  if (size != journalEnd_) {
    // Another machine appended, or a process ended in the middle of an append: the record it
    // cut short goes before this one is added.
    std::string bytes;
    if (uint32_t error = ReadWholeDescriptor(journalFd_, &bytes)) return error;
    const std::optional<size_t> whole = sim::WholeJournalLength(bytes);
    if (!whole) return kErrorGenFailure;  // no journal any more: left for a person to look at
    if (*whole < size && ftruncate(journalFd_, static_cast<off_t>(*whole)) != 0) return MachineFileError(errno);
    size = *whole;
  }
  const std::string bytes = (size == 0 ? sim::JournalHeader() : std::string()) + pendingKeyRecords_ + records;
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

uint32_t SimWindows::AppendToJournal(const std::string& records) {
  if (pendingKeyRecords_.empty() && records.empty()) return 0;
  uint32_t error = RegistryWritable();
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
  if (journalEnd_ > kRegistryJournalFoldBound) FoldJournal();
  return 0;
}

uint32_t SimWindows::FoldJournal() {
  if (!journalHasChanges_) return 0;
  if (uint32_t error = RegistryWritable()) return error;
  while (flock(journalFd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  {
    const HeldLock locked(journalFd_);
    struct stat st;
    if (fstat(journalFd_, &st) != 0) return MachineFileError(errno);
    if (st.st_nlink > 0) {
      std::string journal;
      if (uint32_t error = ReadWholeDescriptor(journalFd_, &journal)) return error;
      const std::optional<size_t> whole = sim::WholeJournalLength(journal);
      if (!whole) return kErrorGenFailure;  // no journal any more: left for a person to look at
      // registry.reg and the journal as they are now, with the records of every machine.
      sim::RegistryStore folded;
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

uint32_t SimWindows::WriteRegistryFile(const std::string& bytes) {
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

void SimWindows::CloseJournal() {
  if (journalFd_ < 0) return;
  close(journalFd_);
  journalFd_ = -1;
  journalEnd_ = 0;
  journalHasChanges_ = false;
}

uint32_t SimWindows::SaveRegistry() {
  if (uint32_t error = AppendToJournal({})) return error;
  return FoldJournal();
}

void SimWindows::SetTempPath(const Text& path) {
  tempPath_ = path;
  SaveSettings();
}

OsVersion SimWindows::GetVersion() {
  const bool eightOneOrLater = version_.major > 6 || (version_.major == 6 && version_.minor >= 2);
  return eightOneOrLater ? OsVersion{6, 2, 9200} : version_;
}

void SimWindows::SetVersion(OsVersion version) {
  version_ = version;
  SaveSettings();
}

void SimWindows::SetAnsiCodePage(uint32_t codePage) {
  codePage_ = codePage;
  SaveSettings();
}

void SimWindows::AddDrive(char16_t letter) { fs::create_directories(root_ + "/" + static_cast<char>(FoldCase(letter))); }

void SimWindows::RemoveDrive(char16_t letter) { fs::remove_all(root_ + "/" + static_cast<char>(FoldCase(letter))); }

Text SimWindows::DriveDirectory(char16_t letter) const {
  auto it = driveDirectories_.find(letter);
  return it == driveDirectories_.end() ? Text() : it->second;
}

Text SimWindows::GetFullPathName(const Text& path) {
  Text full = sim::FullPathName(path, currentDirectory_, [this](char16_t letter) { return DriveDirectory(letter); });
  if (full.empty()) lastError_ = kErrorInvalidName;
  return full;
}

bool SimWindows::SetCurrentDirectory(const Text& path) {
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (!t.directory) return Fail(kErrorDirectory);
  Text full = GetFullPathName(path);
  if (full.size() > 3 && full.back() == u'\\') full.pop_back();
  // The drive left behind remembers its folder for drive-relative paths.
  if (currentDirectory_.size() >= 2) driveDirectories_[FoldCase(currentDirectory_[0])] = currentDirectory_;
  driveDirectories_.erase(FoldCase(full[0]));
  currentDirectory_ = full;
  SaveSettings();
  return true;
}

Text SimWindows::SystemErrorText(uint32_t code) {
  if (const SystemError* known = FindSystemError(code)) return known->text;
  lastError_ = kErrorMessageNotFound;
  return {};
}

std::string SimWindows::GuardFile(const Text& name) const {
  std::string file = ToUtf8(name);
  for (char& c : file)
    if (c == '\\' || c == '/') c = '_';
  return root_ + "/" + file + kGuardFileSuffix;
}

InstanceGuardResult SimWindows::TakeInstanceGuard(const Text& name) {
  InstanceGuardResult result;
  const std::string file = GuardFile(name);
  // The machine folder is the object namespace: a read-only one (owner-write bit clear) makes
  // no new object, also for a host process that could write it.
  struct stat folder {};
  const bool namespaceReadOnly = stat(root_.c_str(), &folder) == 0 && (folder.st_mode & S_IWUSR) == 0;
  // Each guard opens the file anew: a second guard, in this process or another, is refused.
  int fd = -1;
  if (namespaceReadOnly && access(file.c_str(), F_OK) != 0)
    errno = EACCES;
  else
    fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.error = SystemErrorOfErrno(errno);
    Fail(result.error);
    return result;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    result.outcome = InstanceGuardResult::Outcome::HeldElsewhere;
    result.error = kErrorAlreadyExists;
    Fail(result.error);
    return result;
  }
  lastError_ = kErrorSuccess;
  result.outcome = InstanceGuardResult::Outcome::Taken;
  result.guard = std::make_unique<SimInstanceGuard>(fd);
  return result;
}

Text SimWindows::GetSpecialFolderPath(int csidl) {
  if (specialFoldersAvailable_)
    for (const auto& f : kSpecialFolders)
      if (f.csidl == csidl) return f.path;
  return {};
}

bool SimWindows::PlannedFault() {
  ++operations_;
  if (operationHook_) operationHook_(operations_);
  if (faultAt_ == 0 || operations_ != faultAt_) return false;
  faultAt_ = 0;
  faultFired_ = true;
  lastError_ = faultError_;
  return true;
}

// --- Registry.

Text SimWindows::StoredKeyPath(RegRoot root, const Text& path) const {
  return kind_ == MachineKind::Bits64 ? sim::KeyPathFor32BitProgram(root, path) : path;
}

KeyHandle SimWindows::NewKeyHandle(sim::RegistryStore::Key* key, RegRoot root, const Text& path) {
  KeyHandle handle = nextKey_;
  nextKey_ += 4;
  keys_[handle] = {key, root, path};
  return handle;
}

uint32_t SimWindows::RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) {
  if (PlannedFault()) return faultError_;
  if (!key) return kErrorInvalidParameter;
  if (!path.empty() && path[0] == u'\\') return kErrorBadPathname;
  const Text stored = StoredKeyPath(root, path);
  bool created = false;
  sim::RegistryStore::Key* k = registry_.Create(root, stored, &created);
  if (!k) return kErrorInvalidHandle;
  if (created) {
    // Kept now when it can be; otherwise with the next change, which reports the error.
    pendingKeyRecords_ += sim::JournalRecord(root, stored, nullptr);
    AppendToJournal({});
  }
  *key = NewKeyHandle(k, root, stored);
  return kErrorSuccess;
}

uint32_t SimWindows::RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) {
  if (PlannedFault()) return faultError_;
  if (!key) return kErrorInvalidParameter;
  if (!path.empty() && path[0] == u'\\') return kErrorBadPathname;
  if (!registry_.Root(root)) return kErrorInvalidHandle;
  const Text stored = StoredKeyPath(root, path);
  sim::RegistryStore::Key* k = registry_.Open(root, stored);
  if (!k) return kErrorFileNotFound;
  *key = NewKeyHandle(k, root, stored);
  return kErrorSuccess;
}

uint32_t SimWindows::RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (PlannedFault()) return faultError_;
  auto it = keys_.find(key);
  if (it == keys_.end()) return kErrorInvalidHandle;
  const sim::RegistryStore::Value* v = it->second.key->FindValue(name);
  if (!v) return kErrorFileNotFound;
  if (data && !size) return kErrorInvalidParameter;
  if (type) *type = v->type;
  const auto length = static_cast<uint32_t>(v->data.size());
  if (data) {
    if (*size < length) {
      *size = length;
      return kErrorMoreData;
    }
    std::copy(v->data.begin(), v->data.end(), data);
  }
  if (size) *size = length;
  return kErrorSuccess;
}

uint32_t SimWindows::RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (PlannedFault()) return faultError_;
  auto it = keys_.find(key);
  if (it == keys_.end()) return kErrorInvalidHandle;
  if (!data && size) return kErrorNoAccess;
  const OpenKey& open = it->second;
  sim::RegistryStore::Value value{name, type, std::vector<uint8_t>(data, data + (data ? size : 0))};
  // Kept before it is made: a value set outlives the process, one refused changes nothing.
  if (uint32_t error = AppendToJournal(sim::JournalRecord(open.root, open.path, &value))) return error;
  SetValue(*open.key, std::move(value));
  return kErrorSuccess;
}

uint32_t SimWindows::RegCloseKey(KeyHandle key) {
  if (!keys_.erase(key)) return kErrorInvalidHandle;
  return AppendToJournal({});  // the records of keys made whose append failed
}

// --- Resources.

void SimWindows::AddModuleResource(const Text& type, const Text& name, std::vector<uint8_t> bytes) {
  resources_[{Upper(type), Upper(name)}] = std::move(bytes);
}

size_t SimWindows::LoadModuleResourcesFromFolder(const std::string& folder) {
  size_t added = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    Text entryName = Upper(FromUtf8(entry.path().filename().string()));
    std::string bytes = ReadHostFile(entry.path().string());
    AddModuleResource(u"MY" + entryName, entryName, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ++added;
  }
  return added;
}

bool SimWindows::FindModuleResource(const Text& type, const Text& name, const uint8_t** data, uint32_t* size) {
  auto it = resources_.find({Upper(type), Upper(name)});
  if (it == resources_.end()) {
    lastError_ = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
    return false;
  }
  *data = it->second.data();
  *size = static_cast<uint32_t>(it->second.size());
  return true;
}

// --- Shell.

std::unique_ptr<ShellLink> SimWindows::CreateShellLink() {
  switch (shellLinkAvailability_) {
    case ShellLinkAvailability::ClassNotRegistered:
      throw ShellLinkNotCreated(SystemErrorText(kClassNotRegistered));
    case ShellLinkAvailability::NoLinkInterface:
      throw ShellLinkInterfaceMissing();
    case ShellLinkAvailability::Available:
      break;
  }
  return std::make_unique<SimShellLink>(*this);
}

void SimWindows::RecordShellStart(StartWay way, WindowHandle owner, const char16_t* verb, const Text& file,
                                  const char16_t* parameters, const char16_t* directory, int showCommand) {
  auto optional = [](const char16_t* s) { return s ? std::optional<Text>(s) : std::nullopt; };
  shellExecuteCalls_.push_back(
      {way, owner, optional(verb), file, optional(parameters), optional(directory), showCommand});
  char ownerText[32];
  std::snprintf(ownerText, sizeof ownerText, "0x%llx", static_cast<unsigned long long>(owner));
  std::ofstream log(root_ + "/" + kShellExecuteLog, std::ios::binary | std::ios::app);
  log << "way=" << (way == StartWay::DesktopShell ? "desktop-user" : "direct") << " owner=" << ownerText
      << " verb=" << Quoted(verb) << " file=" << Quoted(file.c_str()) << " parameters=" << Quoted(parameters)
      << " directory=" << Quoted(directory) << " show=" << showCommand << "\n";
}

intptr_t SimWindows::ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file,
                                  const char16_t* parameters, const char16_t* directory, int showCommand) {
  RecordShellStart(StartWay::Direct, owner, verb, file, parameters, directory, showCommand);
  return kShellExecuteDone;
}

DesktopStart SimWindows::ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                                   const char16_t* directory, int showCommand) {
  if (desktopShell_ == DesktopShell::Absent || desktopStartOutcome_ == DesktopStart::NotHandedOver)
    return DesktopStart::NotHandedOver;
  RecordShellStart(StartWay::DesktopShell, 0, verb, file, parameters, directory, showCommand);
  return desktopStartOutcome_;
}

int SimWindows::MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) {
  messageBoxes_.push_back({owner, text, caption, type});
  if (messageBoxAnswers_.empty()) return kIdOk;
  int answer = messageBoxAnswers_.front();
  messageBoxAnswers_.erase(messageBoxAnswers_.begin());
  return answer;
}

}  // namespace kestu
