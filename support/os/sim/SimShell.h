// The shell and user interface of the simulated machine: special folders, shell links, starts
// of programs and addresses, the rights setup.exe runs with and the desktop's shell, message
// boxes.
//
// A shell link object keeps its fields until Save writes them as a .lnk file (ShellLinkFile.h)
// with the target's attributes and size when it exists. Starts are not carried out: each is
// kept in ShellExecuteCalls and in shell-execute.log in the machine folder, one UTF-8 line per
// program or address the shell was asked to start: "way=direct" (ShellExecute) or
// "way=desktop-user" (ShellExecuteAsDesktopUser, owner 0x0), then owner, verb, file,
// parameters, directory and show command. A new machine is Windows 7 with user account
// control: setup.exe elevated (Full), the desktop's shell not elevated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Text.h"
#include "support/os/WindowsServices.h"
#include "support/os/sim/SimFaults.h"
#include "support/os/sim/SimFileSystem.h"
#include "support/os/sim/SimMachineSettings.h"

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

// How CreateShellLink behaves.
enum class ShellLinkAvailability {
  Available,
  ClassNotRegistered,  // CoCreateInstance fails with REGDB_E_CLASSNOTREG: EOleSysError
  NoLinkInterface,     // the object lacks IShellLinkW: EIntfCastError
};

namespace sim {

class Shell {
 public:
  // Links are saved through `files`, counted by `faults`; the log is in `machineFolder`.
  Shell(std::string machineFolder, FileSystem& files, FaultPlan& faults, const MachineSettings& settings,
        uint32_t& lastError)
      : root_(std::move(machineFolder)), files_(files), faults_(faults), settings_(settings), lastError_(lastError) {}

  // The port's shell calls.
  Text SpecialFolderPath(int csidl) const;
  std::unique_ptr<ShellLink> CreateShellLink();
  intptr_t ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                        const char16_t* directory, int showCommand);
  // Without a desktop shell nothing is handed over; otherwise the start is recorded (also
  // when the shell is set to report a failure after the hand-over: it may have started it).
  DesktopStart ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                         const char16_t* directory, int showCommand);
  int MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type);

  // What the machine's shell is like (see SimWindows.h).
  bool specialFoldersAvailable = true;
  ShellLinkAvailability shellLinkAvailability = ShellLinkAvailability::Available;
  std::optional<ElevationType> processElevation = ElevationType::Full;
  DesktopShell desktopShell = DesktopShell::NotElevated;
  DesktopStart desktopStartOutcome = DesktopStart::Started;
  std::vector<int> messageBoxAnswers;

  const std::vector<ShellExecuteCall>& Starts() const { return starts_; }
  const std::vector<MessageBoxCall>& MessageBoxes() const { return messageBoxes_; }
  // Shell link objects alive (CreateShellLink's, not yet destroyed).
  size_t LiveLinks() const { return liveLinks_; }

 private:
  class Link;
  // A start the machine's shell makes: kept in Starts and shell-execute.log.
  void RecordStart(StartWay way, WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                   const char16_t* directory, int showCommand);

  std::string root_;
  FileSystem& files_;
  FaultPlan& faults_;
  const MachineSettings& settings_;
  uint32_t& lastError_;
  std::vector<ShellExecuteCall> starts_;
  std::vector<MessageBoxCall> messageBoxes_;
  size_t liveLinks_ = 0;
};

}  // namespace sim
}  // namespace kestu
