// The simulated machine's folder and settings: what a new machine has, machine.ini, drives and
// named objects.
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
//                        call that made it (see SimRegistryFiles.h); none once folded
//   shell-execute.log    one UTF-8 line per program or address the shell was asked to start
//                        (see SimShell.h)
//   <name>.lock          a named object (TakeInstanceGuard; '\' in the name becomes '_', so
//                        Global\KestuSetup is Global_KestuSetup.lock): held while a process
//                        keeps a lock on it; the file itself stays. When the file cannot be
//                        made (a read-only machine folder, a folder of that name) the object
//                        cannot be made: Failed with the file's error, not HeldElsewhere
//   file-attributes.txt  hidden and system attributes, which host files cannot carry: one
//                        "0xATTRIBUTES<TAB>host path below the machine folder" line each
//                        (see SimFileSystem.h)
// A new machine (no machine.ini yet) gets drive C with C:\Windows, C:\Program Files, the user's
// temporary folder and the all-users desktop and Start-menu programs folders, and
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion ProgramFilesDir = "C:\Program Files".
// A new 64-bit machine also gets C:\Program Files (x86), and "ProgramFilesDir (x86)" beside
// ProgramFilesDir, both "C:\Program Files (x86)" in
// HKLM\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion, where setup.exe reads them.
// A machine.ini without Kind is 32-bit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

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

namespace sim {

// machine.ini: "Name=value" lines in UTF-8; values are kept exactly (no trimming). Every
// setting changed is written at once (through a temporary file and a rename).
struct MachineSettings {
  MachineKind kind = MachineKind::Bits32;
  OsVersion version{6, 1, 7601};
  Text tempPath = u"C:\\Users\\User\\AppData\\Local\\Temp\\";
  Text currentDirectory = u"C:\\";
  std::map<char16_t, Text> driveDirectories;  // per-drive current folders
  uint32_t codePage = 936;

  static bool ExistIn(const std::string& machineFolder);
  // MachineFolderError for a Kind that names no kind.
  void Load(const std::string& machineFolder);
  void Save(const std::string& machineFolder) const;

  // The current folder remembered for a drive other than the current one; empty when none.
  Text DriveDirectory(char16_t letter) const;
  // GetVersionExW as setup.exe sees it: its manifest names no supportedOS, so Windows 8 and
  // every later version (8.1, 10, 11) report 6.2 build 9200 to it; earlier ones are as they are.
  OsVersion ReportedVersion() const;
};

// A value of a new machine's registry, as its registry stores it.
struct NewMachineValue {
  const char16_t* key;
  const char16_t* name;
  const char16_t* data;
};
// Makes the folders of a new machine of `kind` and gives the values its registry begins with.
std::vector<NewMachineValue> MakeNewMachineFolders(const std::string& machineFolder, MachineKind kind);

// A drive is its folder in the machine folder.
void AddDriveFolder(const std::string& machineFolder, char16_t letter);
void RemoveDriveFolder(const std::string& machineFolder, char16_t letter);

// CreateMutexW as the machine has it: a lock on <name>.lock in the machine folder.
InstanceGuardResult TakeNamedObject(const std::string& machineFolder, const Text& name);

}  // namespace sim
}  // namespace kestu
