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
#include "support/os/sim/ShellLinkFile.h"
#include "support/os/sim/SimPaths.h"

namespace kestu {

namespace fs = std::filesystem;

namespace {

constexpr char kSettingsFile[] = "machine.ini";
constexpr char kRegistryFile[] = "registry.reg";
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

constexpr char16_t kShellLinkClassId[] = u"{00021401-0000-0000-C000-000000000046}";
constexpr intptr_t kShellExecuteDone = 42;

// What a new machine has.
constexpr const char* kNewMachineFolders[] = {
    "C/Windows",
    "C/Program Files",
    "C/Users/User/AppData/Local/Temp",
    "C/Users/Public/Desktop",
    "C/ProgramData/Microsoft/Windows/Start Menu/Programs",
};
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kProgramFilesDir[] = u"C:\\Program Files";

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

}  // namespace

// The shell link object: keeps the three fields until Save writes them as a .lnk file.
class SimShellLink : public ShellLink {
 public:
  explicit SimShellLink(SimWindows& os) : os_(os) {}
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

SimWindows::SimWindows(const std::string& machineFolder) : root_(machineFolder) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  fs::create_directories(root_);
  const bool fresh = !fs::exists(root_ + "/" + kSettingsFile);
  if (!fresh) LoadSettings();
  const std::string registryFile = root_ + "/" + kRegistryFile;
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
  LoadKeptAttributes();
  if (fresh) MakeNewMachine();
}

// A machine that ended without closing (its process killed) leaves its replacement file; one
// that is open holds a lock on its own, so only the unlocked ones are removed. Done when the
// registry is first changed, so that a machine only read changes nothing.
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
  if (uint32_t error = SaveRegistry())
    std::fprintf(stderr, "%s/%s: cannot be saved: %s\n", root_.c_str(), kRegistryFile,
                 ToUtf8(SystemErrorText(error)).c_str());
  DropRegistryReservation();
}

void SimWindows::MakeNewMachine() {
  for (const char* folder : kNewMachineFolders) fs::create_directories(root_ + "/" + folder);
  bool created = false;
  sim::RegistryStore::Key* key = registry_.Create(RegRoot::LocalMachine, kCurrentVersionKey, &created);
  sim::RegistryStore::Value value{u"ProgramFilesDir", kRegSz, {}};
  for (char16_t c : Text(kProgramFilesDir) + u'\0') {
    value.data.push_back(static_cast<uint8_t>(c & 0xFF));
    value.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (sim::RegistryStore::Value* existing = key->FindValue(value.name)) {
    *existing = value;
  } else {
    key->values.push_back(value);
  }
  registryUnsaved_ = true;
  if (uint32_t error = SaveRegistry())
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
    } else if (name == "CodePage") {
      codePage_ = static_cast<uint32_t>(std::strtoul(line.c_str() + eq + 1, nullptr, 10));
    } else if (name.size() == 16 && name.compare(0, 15, "DriveDirectory.") == 0) {
      driveDirectories_[static_cast<char16_t>(name[15])] = value;
    }
  }
}

void SimWindows::SaveSettings() const {
  std::string text = "; Settings of this simulated Windows machine.\n";
  text += "Version=" + std::to_string(version_.major) + "." + std::to_string(version_.minor) + "." +
          std::to_string(version_.build) + "\n";
  text += "TempPath=" + ToUtf8(tempPath_) + "\n";
  text += "CurrentDirectory=" + ToUtf8(currentDirectory_) + "\n";
  text += "CodePage=" + std::to_string(codePage_) + "\n";
  for (const auto& [letter, folder] : driveDirectories_)
    text += "DriveDirectory." + std::string(1, static_cast<char>(letter)) + "=" + ToUtf8(folder) + "\n";
  WriteHostFileAtomically(root_ + "/" + kSettingsFile, text);
}

uint32_t SimWindows::ReserveRegistrySave() {
  if (!registryUnsaved_) return 0;
  return ReserveRegistryRoom(registry_.Export().size());
}

uint32_t SimWindows::ReserveRegistryRoom(uint64_t size) {
  const std::string path = root_ + "/" + kRegistryFile;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return kErrorAccessDenied;
  // The folder must take the rename that replaces the file.
  if (access(root_.c_str(), W_OK) != 0) return MachineFileError(errno);
  if (registryReplacementFd_ < 0) {
    RemoveLeftRegistryReplacements();
    // One replacement file per open machine: two machines on one folder never share it.
    std::string name = path + kReplacementSuffix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return MachineFileError(errno);
    flock(fd, LOCK_EX);  // marks it as in use (see RemoveLeftRegistryReplacements)
    fchmod(fd, 0644);
    registryReplacementFd_ = fd;
    registryReplacement_ = name;
    registryReserved_ = 0;
  }
  if (size > registryReserved_) {
    // Room taken now cannot run out later: the final write only fills it.
    if (int error = posix_fallocate(registryReplacementFd_, 0, static_cast<off_t>(size))) {
      DropRegistryReservation();
      return MachineFileError(error);
    }
    registryReserved_ = size;
  }
  return 0;
}

void SimWindows::DropRegistryReservation() {
  if (registryReplacementFd_ < 0) return;
  close(registryReplacementFd_);
  unlink(registryReplacement_.c_str());
  registryReplacementFd_ = -1;
  registryReplacement_.clear();
  registryReserved_ = 0;
}

uint32_t SimWindows::SaveRegistry() {
  if (!registryUnsaved_) return 0;
  const std::string bytes = registry_.Export();
  if (uint32_t error = ReserveRegistryRoom(bytes.size())) return error;
  uint32_t error = 0;
  for (size_t done = 0; done < bytes.size() && !error;) {
    const ssize_t n = pwrite(registryReplacementFd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = MachineFileError(errno);
    else done += static_cast<size_t>(n);
  }
  if (!error && ftruncate(registryReplacementFd_, static_cast<off_t>(bytes.size())) != 0) error = MachineFileError(errno);
  // Renamed while still open and locked, so no other machine takes it for one left behind.
  if (!error && std::rename(registryReplacement_.c_str(), (root_ + "/" + kRegistryFile).c_str()) != 0)
    error = MachineFileError(errno);
  if (error) {
    DropRegistryReservation();
    return error;
  }
  const int replaced = std::exchange(registryReplacementFd_, -1);
  registryReplacement_.clear();
  registryReserved_ = 0;
  if (close(replaced) != 0) return MachineFileError(errno);
  registryUnsaved_ = false;
  return 0;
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

KeyHandle SimWindows::NewKeyHandle(sim::RegistryStore::Key* key) {
  KeyHandle handle = nextKey_;
  nextKey_ += 4;
  keys_[handle] = key;
  return handle;
}

uint32_t SimWindows::RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) {
  if (PlannedFault()) return faultError_;
  if (!key) return kErrorInvalidParameter;
  if (!path.empty() && path[0] == u'\\') return kErrorBadPathname;
  bool created = false;
  sim::RegistryStore::Key* k = registry_.Create(root, path, &created);
  if (!k) return kErrorInvalidHandle;
  if (created) registryUnsaved_ = true;  // checked by the next RegSetValue or RegCloseKey
  *key = NewKeyHandle(k);
  return kErrorSuccess;
}

uint32_t SimWindows::RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) {
  if (PlannedFault()) return faultError_;
  if (!key) return kErrorInvalidParameter;
  if (!path.empty() && path[0] == u'\\') return kErrorBadPathname;
  if (!registry_.Root(root)) return kErrorInvalidHandle;
  sim::RegistryStore::Key* k = registry_.Open(root, path);
  if (!k) return kErrorFileNotFound;
  *key = NewKeyHandle(k);
  return kErrorSuccess;
}

uint32_t SimWindows::RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (PlannedFault()) return faultError_;
  auto it = keys_.find(key);
  if (it == keys_.end()) return kErrorInvalidHandle;
  const sim::RegistryStore::Value* v = it->second->FindValue(name);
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
  std::vector<uint8_t> bytes(data, data + (data ? size : 0));
  std::vector<sim::RegistryStore::Value>& values = it->second->values;
  std::optional<sim::RegistryStore::Value> earlier;
  if (sim::RegistryStore::Value* v = it->second->FindValue(name)) {
    earlier = *v;
    v->type = type;
    v->data = std::move(bytes);
  } else {
    values.push_back({name, type, std::move(bytes)});
  }
  registryUnsaved_ = true;
  if (uint32_t error = ReserveRegistrySave()) {
    // Cannot be saved: the value is as it was (new keys stay, unsaved, for the next try).
    if (earlier) *it->second->FindValue(name) = std::move(*earlier);
    else values.pop_back();
    return error;
  }
  return kErrorSuccess;
}

uint32_t SimWindows::RegCloseKey(KeyHandle key) {
  if (!keys_.erase(key)) return kErrorInvalidHandle;
  return ReserveRegistrySave();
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
      throw EOleSysError(SystemErrorText(kClassNotRegistered) + u", ClassID: " + kShellLinkClassId);
    case ShellLinkAvailability::NoLinkInterface:
      throw EIntfCastError(u"Interface not supported");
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
