// A simulated Windows machine on the host: the installer runs on it unchanged, and a person can
// look at the result in the machine folder. This class is the port over the machine's parts,
// each with its rules in its header:
//   SimMachineSettings.h  the machine folder's layout, a new machine, machine.ini, drives,
//                         named objects
//   SimFileSystem.h       files and folders, and how strict they are where Windows 7 is strict
//   SimProfileCalls.h     private-profile files (SimProfile.h: their format)
//   SimRegistryKeys.h     the registry calls; SimRegistryFiles.h how the registry is saved
//                         (SimRegistry.h: the export's and the journal's format)
//   SimShell.h            special folders, shell links, starts, elevation, message boxes
//   SimFaults.h           counted operations and fault plans
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/os/WindowsServices.h"
#include "support/os/sim/SimFaults.h"
#include "support/os/sim/SimFileSystem.h"
#include "support/os/sim/SimMachineSettings.h"
#include "support/os/sim/SimProfileCalls.h"
#include "support/os/sim/SimRegistryKeys.h"
#include "support/os/sim/SimShell.h"

namespace kestu {

// What a machine has handed out and not had back: files open (CreateFile without its
// CloseHandle), registry keys open (RegCreateKey/RegOpenKey without RegCloseKey) and shell
// link objects alive. The port hands out nothing else: a search (FindFirstFileAttributes) and
// an identifier list (GetSpecialFolderPath) are closed within their call. Files another
// program holds (HoldOpen) are not this process's and do not count.
struct OpenObjects {
  size_t files = 0;
  size_t keys = 0;
  size_t shellLinks = 0;
  bool None() const { return files == 0 && keys == 0 && shellLinks == 0; }
  bool operator==(const OpenObjects& other) const {
    return files == other.files && keys == other.keys && shellLinks == other.shellLinks;
  }
};
// Inline, as the tests built for Windows name it behind a Sim() check.
inline std::string Describe(const OpenObjects& open) {
  return std::to_string(open.files) + " files, " + std::to_string(open.keys) + " registry keys, " +
         std::to_string(open.shellLinks) + " shell link objects open";
}

class SimWindows : public WindowsServices {
 public:
  // Opens the machine at `machineFolder`, making it (and a new machine in it) when missing.
  // `kind` is the kind of a new machine (32-bit when not given); an existing machine keeps its
  // own, and naming another kind for it is a MachineFolderError.
  explicit SimWindows(const std::string& machineFolder, std::optional<MachineKind> kind = std::nullopt);
  // Folds the journal when this machine changed the registry; a fold that fails is told on
  // standard error.
  ~SimWindows() override;

  // Folds the journal into registry.reg now when this machine has changed the registry: the
  // Win32 error, 0 on success (the journal stays when the fold fails).
  uint32_t SaveRegistry() { return registry_.Files().Save(); }
  // The registry as this machine sees it: registry.reg, the journal, and its own changes.
  const sim::RegistryStore& Registry() const { return registry_.Store(); }
  // The journal is folded after the change that brings it past this many bytes.
  static constexpr uint64_t kRegistryJournalFoldBound = sim::RegistryFiles::kFoldBound;
  SimWindows(const SimWindows&) = delete;
  SimWindows& operator=(const SimWindows&) = delete;

  // --- The port.
  uint32_t GetLastError() override { return lastError_; }
  // GetVersionExW as setup.exe sees it (see MachineSettings::ReportedVersion).
  OsVersion GetVersion() override;
  Text GetTempPath() override { return settings_.tempPath; }
  Text GetFullPathName(const Text& path) override;
  Text GetCurrentDirectory() override { return settings_.currentDirectory; }
  bool SetCurrentDirectory(const Text& path) override;
  Text SystemErrorText(uint32_t code) override;
  // Out of line, as GetVersion: the tests built for Windows include this header without the
  // sim, and a body here calling into the units would not link there.
  Text GetSpecialFolderPath(int csidl) override;
  InstanceGuardResult TakeInstanceGuard(const Text& name) override;

  uint32_t GetFileAttributes(const Text& path) override;
  bool SetFileAttributes(const Text& path, uint32_t attributes) override;
  uint32_t FindFirstFileAttributes(const Text& path) override;
  bool CreateDirectory(const Text& path) override;
  bool RemoveDirectory(const Text& path) override;
  bool DeleteFile(const Text& path) override;
  bool MoveFile(const Text& from, const Text& to) override;
  FileHandle CreateFile(const Text& path, FileOpen how) override;
  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override;
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override;
  bool SetFilePointer(FileHandle file, int64_t offset) override;
  bool CloseHandle(FileHandle file) override;

  uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                   char16_t* buffer, uint32_t size, const Text& file) override;
  // The flush form (all three null) returns false and changes nothing, as Windows documents.
  bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                 const Text& file) override;

  uint32_t RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) override;
  uint32_t RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) override;
  uint32_t RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) override;
  uint32_t RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) override;
  uint32_t RegCloseKey(KeyHandle key) override;

  bool FindModuleResource(const Text& type, const Text& name, const uint8_t** data, uint32_t* size) override;

  std::unique_ptr<ShellLink> CreateShellLink() override;
  intptr_t ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                        const char16_t* directory, int showCommand) override;
  std::optional<ElevationType> GetProcessElevationType() override { return shell_.processElevation; }
  DesktopShell FindDesktopShell() override { return shell_.desktopShell; }
  DesktopStart ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                         const char16_t* directory, int showCommand) override;
  int MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) override;

  // --- The machine.
  const std::string& MachineFolder() const { return root_; }
  OpenObjects Open() const { return {files_.OpenFiles(), registry_.OpenKeys(), shell_.LiveLinks()}; }
  // The host path of a Windows path, by the same rules as the file calls (existing names in
  // the case they have; the last name as given when it does not exist). Empty when the path
  // does not reach an existing folder.
  std::string HostPath(const Text& windowsPath) { return files_.HostPath(windowsPath); }
  // A drive is its folder in the machine folder.
  void AddDrive(char16_t letter);
  void RemoveDrive(char16_t letter);
  // Machine settings, kept in machine.ini.
  void SetTempPath(const Text& path);  // returned as set: any text
  void SetVersion(OsVersion version);
  OsVersion MachineVersion() const { return settings_.version; }  // the version set, before the 6.2 cap
  MachineKind Kind() const { return settings_.kind; }
  // Where the registry stores the key that setup.exe names `path` below `root` (the path
  // itself on a 32-bit machine; in the 32-bit view on a 64-bit one).
  Text StoredKeyPath(RegRoot root, const Text& path) const { return registry_.StoredKeyPath(root, path); }
  void SetAnsiCodePage(uint32_t codePage);
  uint32_t AnsiCodePage() const { return settings_.codePage; }

  // --- Shell and user interface.
  // The all-users folders; when unavailable, every lookup gives the empty text.
  void SetSpecialFoldersAvailable(bool available) { shell_.specialFoldersAvailable = available; }
  void SetShellLinkAvailability(ShellLinkAvailability availability) { shell_.shellLinkAvailability = availability; }
  const std::vector<ShellExecuteCall>& ShellExecuteCalls() const { return shell_.Starts(); }
  // The rights setup.exe runs with and the desktop's shell. nullopt is a system without the
  // elevation classes (Windows XP).
  void SetProcessElevationType(std::optional<ElevationType> type) { shell_.processElevation = type; }
  void SetDesktopShell(DesktopShell shell) { shell_.desktopShell = shell; }
  // What the desktop's shell answers to the next starts (Started by default): NotHandedOver
  // is a failure on the way to the shell, FailedAfterHandOver one the shell reports.
  void SetDesktopStartOutcome(DesktopStart outcome) { shell_.desktopStartOutcome = outcome; }
  // Answers for the next message boxes, in order; IDOK when none is queued.
  void QueueMessageBoxAnswer(int answer) { shell_.messageBoxAnswers.push_back(answer); }
  const std::vector<MessageBoxCall>& MessageBoxes() const { return shell_.MessageBoxes(); }

  // --- Resources of "the running module".
  void AddModuleResource(const Text& type, const Text& name, std::vector<uint8_t> bytes);
  // Each file <ENTRY> of the folder becomes resource type "MY<ENTRY>", name "<ENTRY>"
  // (upper-cased). Returns how many were added.
  size_t LoadModuleResourcesFromFolder(const std::string& folder);

  // --- Faults. Defined here, so that tests built for Windows as well (where they find no
  // simulated machine) can still name them behind a Sim() check.
  // Free space shared by all drives: a write beyond it writes what fits and fails with
  // ERROR_DISK_FULL. Deleting or shortening files gives space back.
  void SetFreeSpace(uint64_t bytes) { files_.SetFreeSpace(bytes); }
  void ClearFreeSpaceLimit() { files_.ClearFreeSpaceLimit(); }
  std::optional<uint64_t> FreeSpace() const { return files_.FreeSpace(); }
  // Another program holds the file open without sharing until released.
  bool HoldOpen(const Text& path) { return files_.HoldOpen(path); }
  void Release(const Text& path) { files_.Release(path); }
  void ReleaseAll() { files_.ReleaseAll(); }
  // Operation number `operation` (as OperationCount() numbers it: 1 is the first counted
  // operation after construction or ResetOperationCount) fails once with `errorCode`.
  void SetFaultPlan(uint64_t operation, uint32_t errorCode) { faults_.Set(operation, errorCode); }
  void ClearFaultPlan() { faults_.Clear(); }
  // Called before each counted operation does anything, with its number (as OperationCount()
  // numbers it): a test may end the process there, as a power cut or a kill would.
  void SetOperationHook(std::function<void(uint64_t operation)> hook) { faults_.SetHook(std::move(hook)); }
  bool FaultFired() const { return faults_.Fired(); }
  uint64_t OperationCount() const { return faults_.Count(); }
  void ResetOperationCount() { faults_.ResetCount(); }

 private:
  // Counts one operation; true (with the error set) when the fault plan makes it fail.
  bool PlannedFault() { return faults_.Next(&lastError_); }
  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }
  // The machine's settings, read (or a new machine's) and checked against the kind asked for.
  static sim::MachineSettings OpenSettings(const std::string& machineFolder, std::optional<MachineKind> kind);

  std::string root_;
  uint32_t lastError_ = 0;
  bool fresh_;  // no machine.ini when opened: a new machine is made
  sim::MachineSettings settings_;
  sim::FaultPlan faults_;
  sim::FileSystem files_;
  sim::ProfileFiles profiles_;
  sim::RegistryKeys registry_;
  sim::Shell shell_;
  std::map<std::pair<Text, Text>, std::vector<uint8_t>> resources_;
};

}  // namespace kestu
