// A simulated Windows machine on the host: the installer runs on it unchanged, and a person can
// look at the result in the machine folder.
//
// Machine folder layout:
//   C/, D/, ...          one folder per drive, named by its letter; a drive without a folder
//                        does not exist (paths on it fail with ERROR_PATH_NOT_FOUND)
//   machine.ini          kind (32-bit or 64-bit), version, temporary folder, current folders,
//                        ANSI code page (UTF-8);
//                        a second SimWindows on the folder, in this process or another, sees them
//   registry.reg         the registry as a regedit export (see SimRegistry.h) as it stood when the
//                        journal was last folded into it; a file that is not such an export is
//                        refused (MachineFolderError) and left as it is
//   registry.journal     the registry's changes since then, one record per change, written at the
//                        call that made it (see "Registry saves" below); none once folded
//   shell-execute.log    one UTF-8 line per program or address the shell was asked to start:
//                        "way=direct" (ShellExecute) or "way=desktop-user"
//                        (ShellExecuteAsDesktopUser, owner 0x0), then owner, verb, file,
//                        parameters, directory and show command
//   <name>.lock          a named object (TakeInstanceGuard; '\' in the name becomes '_', so
//                        Global\KestuSetup is Global_KestuSetup.lock): held while a process
//                        keeps a lock on it; the file itself stays. When the file cannot be
//                        made (a read-only machine folder, a folder of that name) the object
//                        cannot be made: Failed with the file's error, not HeldElsewhere
//   file-attributes.txt  hidden and system attributes, which host files cannot carry: one
//                        "0xATTRIBUTES<TAB>host path below the machine folder" line each
// A new machine (no machine.ini yet) gets drive C with C:\Windows, C:\Program Files, the user's
// temporary folder and the all-users desktop and Start-menu programs folders, and
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion ProgramFilesDir = "C:\Program Files".
// A new 64-bit machine also gets C:\Program Files (x86), and "ProgramFilesDir (x86)" beside
// ProgramFilesDir, both "C:\Program Files (x86)" in
// HKLM\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion, where setup.exe reads them. A machine.ini without Kind is 32-bit.
//
// Files behave as on Windows 7: case-insensitive names that keep the case they were made with,
// Windows path rules (see SimPaths.h), Win32 error codes, no sharing between open handles,
// and read-only files (the host file's owner-write bit) refused to writes and deletion even
// when the host process could write them. Also:
//  - paths without "\\?\" are limited to MAX_PATH (260, NUL included) after GetFullPathName:
//    longer ones fail with ERROR_PATH_NOT_FOUND; CreateDirectory's limit is MAX_PATH - 12 (248)
//    with ERROR_FILENAME_EXCED_RANGE;
//  - "\\?\X:\..." paths are taken verbatim (no '/', ".", "..", trailing dot or space rules; an
//    empty, "." or ".." name is invalid) up to 32767 characters; "\\?\UNC\..." is the network;
//  - a DOS device name as the last name (CON, NUL.txt, com1...) is the device, in any folder:
//    NUL is the null device; the machine has no console, serial or printer port;
//  - CREATE_ALWAYS (normal attributes) over a hidden or system file is refused.
//
// Counted operations (for fault plans): every call that reads or changes files, the registry
// or profile files counts as one operation, whether it succeeds or not:
//   GetFileAttributes, SetFileAttributes, FindFirstFileAttributes, CreateDirectory,
//   RemoveDirectory, DeleteFile, MoveFile, CreateFile, ReadFile, WriteFile, SetFilePointer,
//   GetPrivateProfileString, WritePrivateProfileString (not its flush form),
//   RegCreateKey, RegOpenKey, RegQueryValue, RegSetValue, and ShellLink::Save.
// Not counted: CloseHandle, RegCloseKey, system queries, current folder, special folders,
// named objects (TakeInstanceGuard), resources, CreateShellLink, ShellExecute and its desktop
// form, MessageBox.
// A planned fault makes that one call fail before it does anything, as it would fail on
// Windows with that error: false / kInvalidFileAttributes / kInvalidFile with the error in
// GetLastError, the error as the registry call's result, nothing written or read (a profile
// read then returns its default).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/os/WindowsServices.h"
#include "support/os/sim/SimPaths.h"
#include "support/os/sim/SimProfile.h"
#include "support/os/sim/SimRegistry.h"

namespace kestu {

struct ShellExecuteCall {
  StartWay way = StartWay::Direct;
  WindowHandle owner = 0;
  std::optional<Text> verb;  // nullopt: a null verb
  Text file;
  std::optional<Text> parameters;
  std::optional<Text> directory;
  int showCommand = 0;
};

struct MessageBoxCall {
  WindowHandle owner = 0;
  Text text;
  Text caption;
  uint32_t type = 0;
};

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

// How CreateShellLink behaves.
enum class ShellLinkAvailability {
  Available,
  ClassNotRegistered,  // CoCreateInstance fails with REGDB_E_CLASSNOTREG: EOleSysError
  NoLinkInterface,     // the object lacks IShellLinkW: EIntfCastError
};

// The machine folder holds something this simulated Windows cannot take as it is; nothing in
// the folder has been changed.
class MachineFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A 32-bit Windows, or a 64-bit one on which setup.exe, a 32-bit program, runs under WOW64:
// its registry calls see the 32-bit view (RegistryViews.h), and ProgramFilesDir there is
// "C:\Program Files (x86)". Named "32-bit" and "64-bit" in machine.ini and by setup-sim.
enum class MachineKind { Bits32, Bits64 };
const char* MachineKindName(MachineKind kind);
std::optional<MachineKind> MachineKindFromName(std::string_view name);

// Registry saves: the registry is registry.reg followed by registry.journal. A change is kept
// the moment its call succeeds, as on Windows, where a value RegSetValueEx accepted outlives the
// process: RegSetValue, and RegCreateKey when it makes a key, append one record to the journal
// (one write, no sync: what is modelled is a process that dies, not a machine that loses power)
// and only then change the registry in memory. When that append fails (disk full, access
// denied), RegSetValue returns the error and changes nothing; a key made stays, its record
// waiting for the next change or RegCloseKey, which then report the error. A read-only
// registry.reg, registry.journal or machine folder (owner-write bit clear) refuses every change.
// A machine that has made changes folds the journal into registry.reg when it closes (or
// SaveRegistry is called, or the journal grows past kRegistryJournalFoldBound): registry.reg and
// the journal as they are on disk are read, written as one new export to a replacement file
// ("registry.reg.new-XXXXXX", locked while written) that is renamed over registry.reg, and the
// journal is removed. A fold that fails leaves both files as they were, the changes safe in the
// journal (one at close is told on standard error). A machine only read changes nothing, even
// when it finds a journal left by a process that was killed; the next machine that changes the
// registry folds that journal with its own records. Opening a machine reads registry.reg and the
// journal, leaving out a last record cut short; a journal that is otherwise no journal is
// refused (MachineFolderError) and left as it is. Two machines open on one folder at once both
// append to the journal (each append, fold and load holds a lock on it), so neither loses a
// change, but neither sees the other's changes until it is opened again. A replacement left by
// a fold that never finished is removed when the registry is next changed.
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
  uint32_t SaveRegistry();
  // The registry as this machine sees it: registry.reg, the journal, and its own changes.
  const sim::RegistryStore& Registry() const { return registry_; }
  // The journal is folded after the change that brings it past this many bytes.
  static constexpr uint64_t kRegistryJournalFoldBound = 256 * 1024;
  SimWindows(const SimWindows&) = delete;
  SimWindows& operator=(const SimWindows&) = delete;

  // --- The port.
  uint32_t GetLastError() override { return lastError_; }
  // GetVersionExW as setup.exe sees it: its manifest names no supportedOS, so Windows 8 and
  // every later version (8.1, 10, 11) report 6.2 build 9200 to it; earlier ones are as they are.
  OsVersion GetVersion() override;
  Text GetTempPath() override { return tempPath_; }
  Text GetFullPathName(const Text& path) override;
  Text GetCurrentDirectory() override { return currentDirectory_; }
  bool SetCurrentDirectory(const Text& path) override;
  Text SystemErrorText(uint32_t code) override;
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
  std::optional<ElevationType> GetProcessElevationType() override { return processElevation_; }
  DesktopShell FindDesktopShell() override { return desktopShell_; }
  // Without a desktop shell nothing is handed over; otherwise the start is recorded (also
  // when the shell is set to report a failure after the hand-over: it may have started it).
  DesktopStart ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                         const char16_t* directory, int showCommand) override;
  int MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) override;

  // --- The machine.
  const std::string& MachineFolder() const { return root_; }
  OpenObjects Open() const { return {files_.size(), keys_.size(), liveShellLinks_}; }
  // The host path of a Windows path, by the same rules as the file calls (existing names in
  // the case they have; the last name as given when it does not exist). Empty when the path
  // does not reach an existing folder.
  std::string HostPath(const Text& windowsPath);
  // A drive is its folder in the machine folder.
  void AddDrive(char16_t letter);
  void RemoveDrive(char16_t letter);
  // Machine settings, kept in machine.ini.
  void SetTempPath(const Text& path);  // returned as set: any text
  void SetVersion(OsVersion version);
  OsVersion MachineVersion() const { return version_; }  // the version set, before the 6.2 cap
  MachineKind Kind() const { return kind_; }
  // Where the registry stores the key that setup.exe names `path` below `root` (the path
  // itself on a 32-bit machine; in the 32-bit view on a 64-bit one).
  Text StoredKeyPath(RegRoot root, const Text& path) const;
  void SetAnsiCodePage(uint32_t codePage);
  uint32_t AnsiCodePage() const { return codePage_; }

  // --- Shell and user interface.
  // The all-users folders; when unavailable, every lookup gives the empty text.
  void SetSpecialFoldersAvailable(bool available) { specialFoldersAvailable_ = available; }
  void SetShellLinkAvailability(ShellLinkAvailability availability) { shellLinkAvailability_ = availability; }
  const std::vector<ShellExecuteCall>& ShellExecuteCalls() const { return shellExecuteCalls_; }
  // The rights setup.exe runs with and the desktop's shell. A new machine is Windows 7 with
  // user account control: setup.exe elevated (Full), the shell not elevated. nullopt is a
  // system without the elevation classes (Windows XP).
  void SetProcessElevationType(std::optional<ElevationType> type) { processElevation_ = type; }
  void SetDesktopShell(DesktopShell shell) { desktopShell_ = shell; }
  // What the desktop's shell answers to the next starts (Started by default): NotHandedOver
  // is a failure on the way to the shell, FailedAfterHandOver one the shell reports.
  void SetDesktopStartOutcome(DesktopStart outcome) { desktopStartOutcome_ = outcome; }
  // Answers for the next message boxes, in order; IDOK when none is queued.
  void QueueMessageBoxAnswer(int answer) { messageBoxAnswers_.push_back(answer); }
  const std::vector<MessageBoxCall>& MessageBoxes() const { return messageBoxes_; }

  // --- Resources of "the running module".
  void AddModuleResource(const Text& type, const Text& name, std::vector<uint8_t> bytes);
  // Each file <ENTRY> of the folder becomes resource type "MY<ENTRY>", name "<ENTRY>"
  // (upper-cased). Returns how many were added.
  size_t LoadModuleResourcesFromFolder(const std::string& folder);

  // --- Faults. Defined here, so that tests built for Windows as well (where they find no
  // simulated machine) can still name them behind a Sim() check.
  // Free space shared by all drives: a write beyond it writes what fits and fails with
  // ERROR_DISK_FULL. Deleting or shortening files gives space back.
  void SetFreeSpace(uint64_t bytes) { freeSpace_ = bytes; }
  void ClearFreeSpaceLimit() { freeSpace_.reset(); }
  std::optional<uint64_t> FreeSpace() const { return freeSpace_; }
  // Another program holds the file open without sharing until released.
  bool HoldOpen(const Text& path);
  void Release(const Text& path);
  void ReleaseAll() { heldOpen_.clear(); }
  // Operation number `operation` (as OperationCount() numbers it: 1 is the first counted
  // operation after construction or ResetOperationCount) fails once with `errorCode`.
  void SetFaultPlan(uint64_t operation, uint32_t errorCode) {
    faultAt_ = operation;
    faultError_ = errorCode;
    faultFired_ = false;
  }
  void ClearFaultPlan() { faultAt_ = 0; }
  // Called before each counted operation does anything, with its number (as OperationCount()
  // numbers it): a test may end the process there, as a power cut or a kill would.
  void SetOperationHook(std::function<void(uint64_t operation)> hook) { operationHook_ = std::move(hook); }
  bool FaultFired() const { return faultFired_; }
  uint64_t OperationCount() const { return operations_; }
  void ResetOperationCount() { operations_ = 0; }

 private:
  friend class SimShellLink;

  // Where a path leads on the host.
  struct Target {
    uint32_t error = 0;       // set when the path does not reach the folder that holds the item
    std::string host;         // the item: existing name, or the last name as it would be made
    bool exists = false;
    bool directory = false;
    bool readOnly = false;
    bool root = false;        // the drive's root folder
    bool trailingSeparator = false;
    uint64_t size = 0;
    Text lastName;
    Text device;              // a DOS device name ("nul"): no host item
    uint32_t kept = 0;        // hidden and system attributes of an existing item
  };
  struct OpenFile {
    int fd = -1;
    std::string host;
    bool writable = false;
    uint64_t position = 0;
    bool nullDevice = false;  // writes go nowhere and take no space
  };

  std::string GuardFile(const Text& name) const;
  // `maxPath` is the limit of a path without "\\?\", NUL included (CreateDirectory's is smaller).
  Target Locate(const Text& path, bool allowWildcards = false, size_t maxPath = 260);
  uint32_t AttributesOf(const Target& t) const;
  FileHandle OpenDevice(const Text& device, FileOpen how);
  // Hidden and system attributes (file-attributes.txt), by host path.
  void LoadKeptAttributes();
  void KeepAttributes(const std::string& host, uint32_t attributes);  // 0 forgets the entry
  std::optional<std::string> FindEntry(const std::string& folder, const Text& name) const;
  // The host folder of the drive and folder names of a path, through resolvedFolders_.
  std::optional<std::string> ResolveFolder(const sim::PathParts& parts);
  Text DriveDirectory(char16_t letter) const;
  bool InUse(const std::string& host) const;
  // Whole-file access for profiles and links: the Win32 error, 0 on success.
  uint32_t ReadWholeFile(const Target& t, std::string* bytes);
  uint32_t WriteWholeFile(const Target& t, const std::string& bytes);
  Text ProfilePath(const Text& file) const;
  // The parsed profile file at `t` (read and parsed only when the file changed since the last
  // call), or null with *error set. Writes the profile in place, as Windows does.
  std::shared_ptr<sim::ProfileDocument> ProfileOf(const Target& t, uint32_t* error);
  uint32_t WriteProfileInPlace(const Target& t, const std::string& bytes);

  // Counts one operation; true (with the error set) when the fault plan makes it fail.
  bool PlannedFault();
  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }

  // A start the machine's shell makes: kept in ShellExecuteCalls and shell-execute.log.
  void RecordShellStart(StartWay way, WindowHandle owner, const char16_t* verb, const Text& file,
                        const char16_t* parameters, const char16_t* directory, int showCommand);

  void LoadSettings();
  void SaveSettings() const;
  void MakeNewMachine();
  // Reads registry.reg and the journal into registry_ (MachineFolderError when they are not
  // what this machine writes).
  void LoadRegistry();
  // Whether registry.reg, the journal and the machine folder take changes: the Win32 error, 0
  // when they do.
  uint32_t RegistryWritable() const;
  // Appends records (pending key records first) to the journal: the Win32 error, 0 when they
  // are kept; nothing of them stays on a failure.
  uint32_t AppendToJournal(const std::string& records);
  // Opens the journal for appending (made when missing) and locks it: the Win32 error, 0 when
  // open and locked, with its size in *size.
  uint32_t OpenJournalLocked(uint64_t* size);
  // Appends to the locked journal, which holds `size` bytes.
  uint32_t AppendLocked(uint64_t size, const std::string& records);
  uint32_t FoldJournal();
  uint32_t WriteRegistryFile(const std::string& bytes);
  void RemoveLeftRegistryReplacements();
  void CloseJournal();
  KeyHandle NewKeyHandle(sim::RegistryStore::Key* key, RegRoot root, const Text& path);

  std::string root_;
  uint32_t lastError_ = 0;
  MachineKind kind_ = MachineKind::Bits32;
  OsVersion version_{6, 1, 7601};
  Text tempPath_ = u"C:\\Users\\User\\AppData\\Local\\Temp\\";
  Text currentDirectory_ = u"C:\\";
  std::map<char16_t, Text> driveDirectories_;  // per-drive current folders
  uint32_t codePage_ = 936;

  // Folders resolved before (drive letter and names as spelled -> host folder), checked with
  // one stat on use and dropped whenever a folder is made, removed or renamed.
  std::unordered_map<Text, std::string> resolvedFolders_;

  std::unordered_map<FileHandle, OpenFile> files_;
  FileHandle nextFile_ = 0x100;
  std::set<std::string> heldOpen_;
  std::map<std::string, uint32_t> keptAttributes_;  // host path below root_ -> hidden|system
  std::optional<uint64_t> freeSpace_;

  sim::RegistryStore registry_;
  // registry.journal, open for appending, and the offset where this machine's last append
  // ended; kept open while this machine has records in it that are not folded.
  int journalFd_ = -1;
  uint64_t journalEnd_ = 0;
  bool journalHasChanges_ = false;
  // Records of keys made whose append failed; they go first with the next change.
  std::string pendingKeyRecords_;
  struct OpenKey {
    sim::RegistryStore::Key* key;
    RegRoot root;
    Text path;  // as the key was opened, for its records
  };
  std::unordered_map<KeyHandle, OpenKey> keys_;
  KeyHandle nextKey_ = 0x200;

  // The last profile file parsed, known by its host file's identity, size and change time;
  // one file, as Windows caches one.
  struct ProfileCache {
    std::string host;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0;
    uint32_t codePage = 0;
    std::shared_ptr<sim::ProfileDocument> document;
  };
  ProfileCache profileCache_;

  std::map<std::pair<Text, Text>, std::vector<uint8_t>> resources_;

  size_t liveShellLinks_ = 0;
  bool specialFoldersAvailable_ = true;
  ShellLinkAvailability shellLinkAvailability_ = ShellLinkAvailability::Available;
  std::vector<ShellExecuteCall> shellExecuteCalls_;
  std::optional<ElevationType> processElevation_ = ElevationType::Full;
  DesktopShell desktopShell_ = DesktopShell::NotElevated;
  DesktopStart desktopStartOutcome_ = DesktopStart::Started;
  std::vector<int> messageBoxAnswers_;
  std::vector<MessageBoxCall> messageBoxes_;

  uint64_t operations_ = 0;
  uint64_t faultAt_ = 0;
  uint32_t faultError_ = 0;
  bool faultFired_ = false;
  std::function<void(uint64_t)> operationHook_;
};

}  // namespace kestu
