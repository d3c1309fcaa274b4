// The port over the simulated machine's parts: each call counted by the fault plan where it
// counts (SimFaults.h), then handed to the part that does it.
#include "support/os/sim/SimWindows.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace kestu {

namespace fs = std::filesystem;

namespace {

// Folds one character at a time, so the length stays the same. Resource types and names pass
// through here both when stored and when looked up, which makes the lookup ignore case.
Text Upper(TextView s) {
  Text out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// "/tmp/m//" becomes "/tmp/m"; a lone "/" is kept, as an empty folder would turn root_ + "/name"
// from absolute by accident into absolute by rule.
std::string NoTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Null and empty text look the same afterwards, so this suits only arguments where the two mean
// the same.
TextView CString(const char16_t* s) { return s ? TextView(s) : TextView(); }

}  // namespace

// Static because it runs while the members are still being built. It makes the folder, which the
// later members need, but saves no settings, so a new machine has no machine.ini until the
// constructor ends.
sim::MachineSettings SimWindows::OpenSettings(const std::string& machineFolder, std::optional<MachineKind> kind) {
  fs::create_directories(machineFolder);
  sim::MachineSettings settings;
  const bool fresh = !sim::MachineSettings::ExistIn(machineFolder);
  if (!fresh) settings.Load(machineFolder);
  // Checked before the kind is taken over, so a mismatch throws with the existing machine's
  // settings unchanged.
  if (kind && !fresh && *kind != settings.kind)
    throw MachineFolderError(machineFolder + ": a " + MachineKindName(settings.kind) + " machine, not " +
                             MachineKindName(*kind) + " (a machine's kind is chosen when it is made)");
  if (kind) settings.kind = *kind;
  return settings;
}

// Members are built in the order the class declares them, not the order listed here. The file
// system, profiles and shell keep references to settings_, faults_ or lastError_, and registry_
// needs the kind already read, so those declarations must stay ahead.
SimWindows::SimWindows(const std::string& machineFolder, std::optional<MachineKind> kind)
    : root_(NoTrailingSlash(machineFolder)),
      fresh_(!sim::MachineSettings::ExistIn(root_)),
      settings_(OpenSettings(root_, kind)),
      files_(root_, settings_, lastError_),
      profiles_(files_, settings_, lastError_),
      registry_(root_, settings_.kind),
      shell_(root_, files_, faults_, settings_, lastError_) {
  if (!fresh_) return;
  // The folders are made first, and the call that makes them returns the registry values to store.
  if (uint32_t error = registry_.SetNewMachineValues(sim::MakeNewMachineFolders(root_, settings_.kind)))
    throw MachineFolderError(root_ + "/registry.reg: cannot be saved: " + ToUtf8(SystemErrorText(error)));
  // Saved last, as machine.ini is what marks a machine as made: if the registry step throws, the
  // next opening still finds a new machine and starts over.
  settings_.Save(root_);
}

// Members are destroyed in reverse order of declaration, so shell_ goes before the files, faults
// and settings it refers to.
SimWindows::~SimWindows() = default;

// --- System.

Text SimWindows::GetFullPathName(const Text& path) { return files_.FullPathName(path); }

bool SimWindows::SetCurrentDirectory(const Text& path) {
  sim::FileSystem::Target t = files_.Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (!t.directory) return Fail(kErrorDirectory);
  Text full = GetFullPathName(path);
  // Three characters are a drive root such as "C:\", which must keep its backslash.
  if (full.size() > 3 && full.back() == u'\\') full.pop_back();
  // The drive left behind remembers its folder for drive-relative paths.
  Text& current = settings_.currentDirectory;
  // Store first, then erase: when both folders are on one drive, the erase removes the entry just
  // stored, and currentDirectory alone speaks for that drive. The other order would leave the old
  // folder behind.
  if (current.size() >= 2) settings_.driveDirectories[FoldCase(current[0])] = current;
  settings_.driveDirectories.erase(FoldCase(full[0]));
  current = full;
  settings_.Save(root_);
  return true;
}

// Only an unknown code touches lastError_; a known one leaves the caller's last error standing.
Text SimWindows::SystemErrorText(uint32_t code) {
  if (const SystemError* known = FindSystemError(code)) return known->text;
  lastError_ = kErrorMessageNotFound;
  return {};
}

InstanceGuardResult SimWindows::TakeInstanceGuard(const Text& name) {
  InstanceGuardResult result = sim::TakeNamedObject(root_, name);
  // Success also writes the last error, so a code left by an earlier call cannot be taken for this
  // one's.
  lastError_ = result.outcome == InstanceGuardResult::Outcome::Taken ? kErrorSuccess : result.error;
  return result;
}

// --- The machine.

void SimWindows::AddDrive(char16_t letter) { sim::AddDriveFolder(root_, letter); }
void SimWindows::RemoveDrive(char16_t letter) { sim::RemoveDriveFolder(root_, letter); }

void SimWindows::SetTempPath(const Text& path) {
  settings_.tempPath = path;
  settings_.Save(root_);
}

void SimWindows::SetVersion(OsVersion version) {
  // Settings are saved with each change, so they hold for the next opening without a separate
  // save.
  settings_.version = version;
  settings_.Save(root_);
}

void SimWindows::SetAnsiCodePage(uint32_t codePage) {
  settings_.codePage = codePage;
  settings_.Save(root_);
}

// --- Files and folders.

uint32_t SimWindows::GetFileAttributes(const Text& path) {
  // PlannedFault counts the call and sets the error itself; files_ is not reached when it fires.
  // The file calls below follow the same pattern.
  return PlannedFault() ? kInvalidFileAttributes : files_.GetFileAttributes(path);
}
bool SimWindows::SetFileAttributes(const Text& path, uint32_t attributes) {
  // The fault check must stay on the left of the &&, or the change would be made before the call
  // is reported as failed.
  return !PlannedFault() && files_.SetFileAttributes(path, attributes);
}
uint32_t SimWindows::FindFirstFileAttributes(const Text& path) {
  return PlannedFault() ? kInvalidFileAttributes : files_.FindFirstFileAttributes(path);
}
bool SimWindows::CreateDirectory(const Text& path) { return !PlannedFault() && files_.CreateDirectory(path); }
bool SimWindows::RemoveDirectory(const Text& path) { return !PlannedFault() && files_.RemoveDirectory(path); }
bool SimWindows::DeleteFile(const Text& path) { return !PlannedFault() && files_.DeleteFile(path); }
bool SimWindows::MoveFile(const Text& from, const Text& to) { return !PlannedFault() && files_.MoveFile(from, to); }
FileHandle SimWindows::CreateFile(const Text& path, FileOpen how) {
  return PlannedFault() ? kInvalidFile : files_.CreateFile(path, how);
}
bool SimWindows::ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) {
  // Cleared before the fault check, so a planned failure reports 0 bytes, not what the caller's
  // variable held.
  if (read) *read = 0;
  return !PlannedFault() && files_.ReadFile(file, buffer, size, read);
}
bool SimWindows::WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  return !PlannedFault() && files_.WriteFile(file, data, size, written);
}
bool SimWindows::SetFilePointer(FileHandle file, int64_t offset) {
  return !PlannedFault() && files_.SetFilePointer(file, offset);
}
// Closing is not counted: a plan cannot make it fail, and it does not shift the numbers of other
// operations.
bool SimWindows::CloseHandle(FileHandle file) { return files_.CloseHandle(file); }

// --- Profile files.

uint32_t SimWindows::GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                             char16_t* buffer, uint32_t size, const Text& file) {
  // Returns before the count, so a call without room for a result uses up no operation number.
  if (!buffer || size == 0) return 0;
  TextView fallback = sim::TrimDefault(CString(defaultValue).substr(0, CString(defaultValue).find(u'\0')));
  // The call returns a length, not a status, so a fault shows as the default text, with the code
  // in lastError_.
  if (PlannedFault()) return sim::CopyTruncated(buffer, size, fallback);
  return profiles_.GetString(section, key, fallback, buffer, size, file);
}

bool SimWindows::WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                           const Text& file) {
  // The flush form: nothing waits to be written here, and the call reports FALSE as on Windows.
  if (!section && !key && !value) return false;
  return !PlannedFault() && profiles_.WriteString(section, key, value, file);
}

// --- Registry.

uint32_t SimWindows::RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) {
  // Registry calls return their error code. PlannedFault has just put the planned code in
  // lastError_, so it is read back from there; errors from registry_ are returned without being
  // stored in it.
  return PlannedFault() ? lastError_ : registry_.CreateKey(root, path, key);
}
uint32_t SimWindows::RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) {
  return PlannedFault() ? lastError_ : registry_.OpenKey(root, path, key);
}
uint32_t SimWindows::RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) {
  return PlannedFault() ? lastError_ : registry_.QueryValue(key, name, type, data, size);
}
uint32_t SimWindows::RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) {
  return PlannedFault() ? lastError_ : registry_.SetValue(key, name, type, data, size);
}
// Not counted, yet it can return an error: closing also writes out records that an earlier key
// creation could not append.
uint32_t SimWindows::RegCloseKey(KeyHandle key) { return registry_.CloseKey(key); }

// --- Resources.

void SimWindows::AddModuleResource(const Text& type, const Text& name, std::vector<uint8_t> bytes) {
  // Adding the same type and name again replaces the bytes, and pointers FindModuleResource gave
  // out for them are no longer valid.
  resources_[{Upper(type), Upper(name)}] = std::move(bytes);
}

size_t SimWindows::LoadModuleResourcesFromFolder(const std::string& folder) {
  size_t added = 0;
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty loop and a result
  // of 0, not an exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    Text entryName = Upper(FromUtf8(entry.path().filename().string()));
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    // The extension is part of the name: data.bin becomes type MYDATA.BIN, name DATA.BIN.
    AddModuleResource(u"MY" + entryName, entryName, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ++added;
  }
  return added;
}

// The pointer leads into the machine's own storage, so the caller must not free it; it lasts until
// that entry is replaced or the machine is destroyed. Adding other resources does not move it.
// When nothing is found, `data` and `size` are left as they were.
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

std::unique_ptr<ShellLink> SimWindows::CreateShellLink() { return shell_.CreateShellLink(); }

// Starts go straight to the shell without PlannedFault, so they take no operation number; their
// failures are set through the desktop shell settings instead.
intptr_t SimWindows::ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file,
                                  const char16_t* parameters, const char16_t* directory, int showCommand) {
  return shell_.ShellExecute(owner, verb, file, parameters, directory, showCommand);
}

DesktopStart SimWindows::ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                                   const char16_t* directory, int showCommand) {
  return shell_.ShellExecuteAsDesktopUser(verb, file, parameters, directory, showCommand);
}

// Returns at once and shows nothing, so a run never waits for a person.
int SimWindows::MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) {
  return shell_.MessageBox(owner, text, caption, type);
}

OsVersion SimWindows::GetVersion() { return settings_.ReportedVersion(); }

Text SimWindows::GetSpecialFolderPath(int csidl) { return shell_.SpecialFolderPath(csidl); }

}  // namespace kestu
