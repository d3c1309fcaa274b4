/*
 * Keeps a simulated machine's settings in machine.ini, lays out its drive folders and turns named
 * objects into locked host files. Load fills the settings struct line by line and Save writes the
 * whole struct back; one table of kind names serves both directions, so what Save writes for a
 * kind is what Load accepts. Creating a new machine makes its folders at once but only returns the
 * registry values, which the caller has to store. A named object lasts as long as the guard
 * returned for it, because the guard owns the locked descriptor.
 */
#include "support/os/sim/SimMachineSettings.h"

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

namespace kestu {

namespace fs = std::filesystem;

namespace {

constexpr char kSettingsFile[] = "machine.ini";
constexpr char kGuardFileSuffix[] = ".lock";

struct KindName {
  MachineKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {{MachineKind::Bits32, "32-bit"}, {MachineKind::Bits64, "64-bit"}};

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
constexpr sim::NewMachineValue kNewMachineValues32Bit[] = {
    {kCurrentVersionKey, u"ProgramFilesDir", kProgramFilesDir},
};
// Complete in itself, repeating the 32-bit entry: MakeNewMachineFolders returns one list or the
// other, whereas the 64-bit folders are added to the common ones.
constexpr sim::NewMachineValue kNewMachineValues64Bit[] = {
    {kCurrentVersionKey, u"ProgramFilesDir", kProgramFilesDir},
    {kCurrentVersionKey, u"ProgramFilesDir (x86)", kProgramFilesDirX86},
    {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", kProgramFilesDirX86},
    {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir (x86)", kProgramFilesDirX86},
};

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
  // The inner scope has closed the stream by now, so its buffer is flushed before the new file
  // takes the old one's place. The temporary name lies in the same folder because a rename does
  // not work across file systems.
  std::rename(temporary.c_str(), path.c_str());
}

// A named object of the machine is a lock on a file of the machine folder: flock is dropped by
// the host when the descriptor closes, also when the process is killed, as Windows drops a
// dead process's mutex.
class SimInstanceGuard final : public InstanceGuard {
 public:
  // Takes ownership of a descriptor that already holds the lock; copying is deleted because two
  // guards would close the same descriptor.
  explicit SimInstanceGuard(int fd) : fd_(fd) {}
  ~SimInstanceGuard() override { close(fd_); }
  SimInstanceGuard(const SimInstanceGuard&) = delete;
  SimInstanceGuard& operator=(const SimInstanceGuard&) = delete;

 private:
  int fd_;
};

}  // namespace

const char* MachineKindName(MachineKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "";
}

// The match is exact, case included: "64-Bit" gives nullopt, which Load turns into an exception.
std::optional<MachineKind> MachineKindFromName(std::string_view name) {
  for (const auto& k : kKindNames)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

namespace sim {

bool MachineSettings::ExistIn(const std::string& machineFolder) {
  return fs::exists(machineFolder + "/" + kSettingsFile);
}

// Works over the present values: a setting the file does not name keeps its value, unknown names
// are skipped, and of two lines with the same name the later wins.
void MachineSettings::Load(const std::string& machineFolder) {
  std::istringstream in(ReadHostFile(machineFolder + "/" + kSettingsFile));
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of a CRLF line, which would otherwise become part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first '=' separates, so a value may itself contain '='.
    size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    Text value = FromUtf8(line.substr(eq + 1));
    if (name == "Version") {
      unsigned major = 0, minor = 0, build = 0;
      // Two numbers are enough: "6.1" gives 6.1.0, while "6" leaves the version as it was.
      if (std::sscanf(line.c_str() + eq + 1, "%u.%u.%u", &major, &minor, &build) >= 2) version = {major, minor, build};
    } else if (name == "TempPath") {
      tempPath = value;
    } else if (name == "CurrentDirectory") {
      currentDirectory = value;
    } else if (name == "Kind") {
      const std::optional<MachineKind> named = MachineKindFromName(line.substr(eq + 1));
      if (!named)
        throw MachineFolderError(machineFolder + "/" + kSettingsFile + ": Kind is 32-bit or 64-bit, not '" +
                                 line.substr(eq + 1) + "'; left as it is");
      kind = *named;
    } else if (name == "CodePage") {
      codePage = static_cast<uint32_t>(std::strtoul(line.c_str() + eq + 1, nullptr, 10));
    } else if (name.size() == 16 && name.compare(0, 15, "DriveDirectory.") == 0) {
      // Sixteen characters are the 15 of "DriveDirectory." and one letter, so "DriveDirectory.D"
      // sets the folder of 'D'. The letter is kept in the case it is written in, and
      // DriveDirectory looks it up just so.
      driveDirectories[static_cast<char16_t>(name[15])] = value;
    }
  }
}

// Rewrites the file from the struct alone, so comments and unknown lines added by hand are not
// carried over.
void MachineSettings::Save(const std::string& machineFolder) const {
  std::string text = "; Settings of this simulated Windows machine.\n";
  text += std::string("Kind=") + MachineKindName(kind) + "\n";
  text += "Version=" + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
          std::to_string(version.build) + "\n";
  text += "TempPath=" + ToUtf8(tempPath) + "\n";
  text += "CurrentDirectory=" + ToUtf8(currentDirectory) + "\n";
  text += "CodePage=" + std::to_string(codePage) + "\n";
  for (const auto& [letter, folder] : driveDirectories)
    text += "DriveDirectory." + std::string(1, static_cast<char>(letter)) + "=" + ToUtf8(folder) + "\n";
  WriteHostFileAtomically(machineFolder + "/" + kSettingsFile, text);
}

Text MachineSettings::DriveDirectory(char16_t letter) const {
  auto it = driveDirectories.find(letter);
  return it == driveDirectories.end() ? Text() : it->second;
}

OsVersion MachineSettings::ReportedVersion() const {
  // For example 6.1.7601 is returned unchanged, while 6.3.9600 and any 10.0 build become 6.2.9200.
  const bool eightOrLater = version.major > 6 || (version.major == 6 && version.minor >= 2);
  return eightOrLater ? OsVersion{6, 2, 9200} : version;
}

std::vector<NewMachineValue> MakeNewMachineFolders(const std::string& machineFolder, MachineKind kind) {
  // create_directories also makes missing parents, which is how C itself appears, and accepts
  // folders that already exist.
  for (const char* folder : kNewMachineFolders) fs::create_directories(machineFolder + "/" + folder);
  if (kind != MachineKind::Bits64) return {std::begin(kNewMachineValues32Bit), std::end(kNewMachineValues32Bit)};
  for (const char* folder : kNewMachineFolders64Bit) fs::create_directories(machineFolder + "/" + folder);
  return {std::begin(kNewMachineValues64Bit), std::end(kNewMachineValues64Bit)};
}

void AddDriveFolder(const std::string& machineFolder, char16_t letter) {
  fs::create_directories(machineFolder + "/" + static_cast<char>(FoldCase(letter)));
}

// Deletes the drive with everything on it; a drive that has no folder is not an error.
void RemoveDriveFolder(const std::string& machineFolder, char16_t letter) {
  fs::remove_all(machineFolder + "/" + static_cast<char>(FoldCase(letter)));
}

InstanceGuardResult TakeNamedObject(const std::string& machineFolder, const Text& name) {
  InstanceGuardResult result;
  std::string file = ToUtf8(name);
  // With its separators replaced, a name such as Global\X stays a single file directly in the
  // machine folder.
  for (char& c : file)
    if (c == '\\' || c == '/') c = '_';
  file = machineFolder + "/" + file + kGuardFileSuffix;
  // The machine folder is the object namespace: a read-only one (owner-write bit clear) makes
  // no new object, also for a host process that could write it.
  struct stat folder {};
  const bool namespaceReadOnly = stat(machineFolder.c_str(), &folder) == 0 && (folder.st_mode & S_IWUSR) == 0;
  // Each guard opens the file anew: a second guard, in this process or another, is refused.
  int fd = -1;
  // Only a missing file is refused, so an object whose lock file already exists can still be taken
  // in a read-only folder. Setting errno by hand sends this refusal through the same conversion as
  // a failed open. O_CLOEXEC keeps the descriptor out of programs started later, which would
  // otherwise hold the lock after the guard is gone.
  if (namespaceReadOnly && access(file.c_str(), F_OK) != 0)
    errno = EACCES;
  else
    fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.error = SystemErrorOfErrno(errno);
    return result;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // No guard owns the descriptor yet, so it has to be closed here.
    close(fd);
    result.outcome = InstanceGuardResult::Outcome::HeldElsewhere;
    result.error = kErrorAlreadyExists;
    return result;
  }
  result.outcome = InstanceGuardResult::Outcome::Taken;
  result.guard = std::make_unique<SimInstanceGuard>(fd);
  return result;
}

}  // namespace sim
}  // namespace kestu
