// Fault injection: the whole install, started from the folder page, with each operation it
// makes on files, profiles, the registry and links failing in turn.
//
// A clean run on the simulated Windows records every counted operation of the Next click that
// starts the install (the folder check and DoInstall), with the status caption and the bar as
// they stood when it happened. Then, for every operation and an error that fits it (the
// fitting errors taken in turn; all of them with KESTU_FAULT_ERRORS=all), a fresh copy of the
// same starting machine runs the install with that one operation failing, and
//   - the run ends as the system must for that stage: an operation whose failure is an error
//     (creating, writing or reading a file, writing the configuration file, setting or reading
//     a registry value, making a Start-menu group) ends the run right there with its message;
//     one whose failure passes silently (a folder not made, a temporary file not deleted, a
//     key that does not open, a profile read, a link not saved) does not, though what it left
//     undone may make a later operation fail, which then ends the run with its own message;
//   - a failed run shows that one error report and leaves the window on the copy page with
//     Next disabled, Cancel disabled, Back hidden, the caption and the bar of the failing step;
//     nothing is rolled back (the entries before the failing one are in place);
//   - a run that completes ends on the finish page as a clean run does;
//   - a second clean run on the same machine folder completes and leaves exactly what a clean
//     install leaves (every file of the machine's drive byte for byte, the whole registry),
//     the reference being a clean install from the settings the failed run left behind.
//   - and, whatever failed, that second run ends with the settings of the earlier install
//     (every carried key, the other sections, the two history values).
// A second test ends the process (fork, _exit) before each operation in turn instead, and
// requires the same of the clean run that follows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/CarryOver.h"
#include "engine/Catalogue.h"
#include "support/Ini.h"
#include "support/Records.h"
#include "support/Reg.h"
#include "support/os/sim/SimRegistry.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/Golden.h"
#include "tests/harness/HeadlessSetup.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/StandInPayload.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TracingServices.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kInstallDir[] = u"C:\\Program Files\\Kestu";
constexpr char16_t kTempDir[] = u"C:\\Users\\User\\AppData\\Local\\Temp";
constexpr char16_t kConfigFile[] = u"C:\\Program Files\\Kestu\\KestuConfig.ini";
// Where the old file waits, kept aside, until its settings are back.
constexpr char16_t kKeptFile[] = u"C:\\Program Files\\Kestu\\Backup\\KestuConfig.kept.ini";
// The kept copy is made under this name first.
constexpr char16_t kKeepingFile[] = u"C:\\Program Files\\Kestu\\Backup\\KestuConfig.kept.tmp";
constexpr char16_t kExtractCaption[] = u"正在抽取：";
constexpr char16_t kDecodeCaption[] = u"正在解压缩：";
constexpr char16_t kShortcutsCaption[] = u"正在创建快捷方式";
constexpr char16_t kRegistrationCaption[] = u"正在更新系统键值";
constexpr char16_t kEndCaption[] = u"正在删除生成的临时文件";
constexpr int kBarAfterPayload = 92;

// The settings of the earlier installation: values of every form the reader takes, and keys
// that are missing (those are not carried).
constexpr char kOldConfig[] =
    "[KestuMain]\r\nSkin=3\r\nAlpha=200\r\nAutoBak=0\r\nClose=0\r\nCheck=0x1F\r\nWorkTip=0\r\nSound=1\r\n\r\n"
    "[Health]\r\nUpdateDay=7\r\nProcessNum=$20\r\nSpoorDay=-5\r\n\r\n"
    "[KestuClean]\r\nMode=2\r\nScanReadOnly=0\r\nScanSys=0\r\nDelWay=1\r\nDelRecyble=1\r\n"
    "UserDefinedDir=D:\\Temp Files\r\n\r\n[KestuSplitter]\r\nCheck=0\r\n";
constexpr char16_t kOldLastTime[] = u"2010-12-01 20:15";
constexpr char16_t kOldLastUpdate[] = u"2010-11-28";

// --- Operations as the install makes them (tests/harness/TracingServices.h), by stage.

enum class Stage { Subfolders, Capture, Payload, Restore, Shortcuts, Registration, Unknown };
constexpr const char* kStageNames[] = {"subfolders", "capture", "payload", "restore", "shortcuts", "registration", "?"};

// An operation of the trace, with the stage of the install it belongs to.
struct Op : TracedOp {
  Stage stage = Stage::Unknown;
};

std::string Describe(const Op& op) {
  std::string text = std::string(kOpNames[static_cast<int>(op.kind)]) + "(" + ToUtf8(op.subject);
  if (!op.valueName.empty()) text += ", " + ToUtf8(op.valueName);
  return text + ") in " + kStageNames[static_cast<int>(op.stage)];
}

bool StartsWith(const Text& text, TextView prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Which stage each operation belongs to, from the window as it stood. Before the bar gets
// its maximum, the capture begins with the look at the old configuration file.
void AssignStages(std::vector<Op>& trace) {
  bool capturing = false;
  for (Op& op : trace) {
    capturing = capturing || (op.kind == OpKind::GetFileAttributes && (op.subject == kConfigFile || op.subject == kKeptFile));
    const bool entryCaption = StartsWith(op.caption, kExtractCaption) || StartsWith(op.caption, kDecodeCaption);
    if (op.maximum != 114) op.stage = capturing ? Stage::Capture : Stage::Subfolders;
    else if (entryCaption && op.bar < kBarAfterPayload) op.stage = Stage::Payload;
    else if (entryCaption && op.bar == kBarAfterPayload) op.stage = Stage::Restore;
    else if (op.caption == kShortcutsCaption) op.stage = Stage::Shortcuts;
    else if (op.caption == kRegistrationCaption) op.stage = Stage::Registration;
    else op.stage = Stage::Unknown;
  }
}

// Whether the failure of an operation is an error of the system (the run ends there) or
// passes silently; nullopt for an operation the install is not expected to make.
std::optional<bool> FailureIsAnError(const Op& op) {
  switch (op.kind) {
    case OpKind::CreateFile:
    case OpKind::WriteFile:
    case OpKind::ReadFile:
      // The payload's files (the old configuration file kept aside just before its own entry
      // replaces it), and a kept copy read at capture.
      return op.stage == Stage::Payload || op.stage == Stage::Capture ? std::optional<bool>(true) : std::nullopt;
    case OpKind::SetFilePointer:
      return op.stage == Stage::Payload ? std::optional<bool>(true) : std::nullopt;
    case OpKind::MoveFile:
      // The kept copy's rename from its temporary name.
      return op.stage == Stage::Payload && op.subject == kKeepingFile ? std::optional<bool>(true) : std::nullopt;
    case OpKind::WriteProfile:
      return op.stage == Stage::Restore ? std::optional<bool>(true) : std::nullopt;
    case OpKind::RegSetValue:
      return true;
    case OpKind::RegQueryValue:
      return op.readsData;  // the data read; the existence and size tests give "absent"
    case OpKind::CreateDirectory:
      // A subfolder that cannot be made is passed over; a Start-menu group is an error.
      if (op.stage == Stage::Subfolders) return false;
      return op.stage == Stage::Shortcuts ? std::optional<bool>(true) : std::nullopt;
    case OpKind::DeleteFile:
      // Record files and the kept copy: one that stays is passed over (the kept copy is told).
      return false;
    case OpKind::GetFileAttributes:
    case OpKind::FindFirstFileAttributes:
    case OpKind::ReadProfile:
    case OpKind::RegCreateKey:
    case OpKind::RegOpenKey:
    case OpKind::SaveLink:
      return false;
    case OpKind::SetFileAttributes:
    case OpKind::RemoveDirectory:
      return std::nullopt;
  }
  return std::nullopt;
}

// The errors that fit each operation. Windows gives path not found when a folder on the path
// is missing: to a call that makes, opens, moves or deletes an item or writes a profile (its
// folder may be gone), and to a lookup that finds nothing (its folder may be gone as well); a
// lookup that finds its item had its folder.
// The same with the error it fails with: a kept copy that cannot be made because the path to
// \Backup is not there is no error, the settings are then read from the file itself.
bool FailureIsAnError(const Op& op, uint32_t error) {
  if (op.kind == OpKind::CreateFile && op.stage == Stage::Payload && op.subject == kKeepingFile &&
      error == kErrorPathNotFound)
    return false;
  return FailureIsAnError(op).value_or(false);
}

std::vector<uint32_t> FittingErrors(const Op& op) {
  switch (op.kind) {
    case OpKind::CreateFile: return {kErrorAccessDenied, kErrorSharingViolation, kErrorDiskFull, kErrorPathNotFound};
    case OpKind::WriteFile: return {kErrorDiskFull, kErrorHandleDiskFull};
    case OpKind::ReadFile: return {kErrorNotReady};
    case OpKind::SetFilePointer: return {kErrorInvalidParameter};
    case OpKind::CreateDirectory: return {kErrorAccessDenied, kErrorDiskFull, kErrorPathNotFound};
    case OpKind::DeleteFile: return {kErrorAccessDenied, kErrorSharingViolation, kErrorPathNotFound};
    case OpKind::MoveFile: return {kErrorAccessDenied, kErrorSharingViolation, kErrorDiskFull, kErrorPathNotFound};
    case OpKind::ReadProfile: return {kErrorSharingViolation, kErrorPathNotFound};
    case OpKind::WriteProfile: return {kErrorAccessDenied, kErrorSharingViolation, kErrorDiskFull, kErrorPathNotFound};
    case OpKind::SaveLink: return {kErrorAccessDenied, kErrorDiskFull, kErrorPathNotFound};
    case OpKind::GetFileAttributes:
    case OpKind::FindFirstFileAttributes:
      if (op.failed) return {kErrorAccessDenied, kErrorPathNotFound};
      return {kErrorAccessDenied};
    default: return {kErrorAccessDenied};
  }
}

// The system's English texts of the errors the runs meet (FormatMessage, and the run-time
// library's I/O errors).
Text SystemText(uint32_t code) {
  switch (code) {
    case kErrorFileNotFound: return u"The system cannot find the file specified.";
    case kErrorPathNotFound: return u"The system cannot find the path specified.";
    case kErrorAccessDenied: return u"Access is denied.";
    case kErrorNotReady: return u"The device is not ready.";
    case kErrorSharingViolation: return u"The process cannot access the file because it is being used by another process.";
    case kErrorHandleDiskFull: return u"The disk is full.";
    case kErrorFileExists: return u"The file exists.";
    case kErrorInvalidParameter: return u"The parameter is incorrect.";
    case kErrorDiskFull: return u"There is not enough space on the disk.";
    case kErrorAlreadyExists: return u"Cannot create a file when that file already exists.";
  }
  return u"(no text for error " + IntToText(code) + u")";
}

Text InOutText(uint32_t code) {
  switch (code) {
    case kErrorPathNotFound: return u"Invalid filename";
    case kErrorAccessDenied: return u"File access denied";
  }
  return u"I/O error " + IntToText(code);
}

// The error report the failure of `op` gives (the report adds a full stop when missing).
Text ExpectedReport(const Op& op) {
  switch (op.kind) {
    case OpKind::CreateFile:
      // The configuration file is opened to be copied; every other file is created.
      if (op.opensExisting)
        return u"Cannot open file \"" + op.subject + u"\". " + SystemText(op.error);
      return u"Cannot create file \"" + op.subject + u"\". " + SystemText(op.error);
    case OpKind::MoveFile:
    case OpKind::DeleteFile:
      if (op.stage == Stage::Restore) return u"Unable to write to " + Text(kConfigFile) + u".";
      return InOutText(op.error) + u".";
    case OpKind::WriteFile:
      if (op.stage == Stage::Payload && op.subject != kKeepingFile) return u"Stream write error.";
      return u"Cannot write to file \"" + op.subject + u"\". " + SystemText(op.error);
    case OpKind::ReadFile:
    case OpKind::SetFilePointer: return u"Stream read error.";
    case OpKind::WriteProfile: return u"Unable to write to " + op.subject + u".";
    case OpKind::RegSetValue: return u"Failed to set data for '" + op.valueName + u"'.";
    case OpKind::RegQueryValue: return u"Failed to get data for '" + op.valueName + u"'.";
    case OpKind::CreateDirectory: return InOutText(op.error) + u".";
    default: return u"(no error report for " + FromUtf8(Describe(op)) + u")";
  }
}

// --- Machines.

// A folder for the test's machines, removed at the end.
class MachineFolders {
 public:
  // A fresh machine folder that holds a copy of `from` (or nothing).
  std::string Make(const std::string& name, const std::string& from = "") {
    const fs::path folder = root_ / name;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (from.empty()) fs::create_directories(folder);
    else fs::copy(from, folder, fs::copy_options::recursive);
    return folder.string();
  }

 private:
  HostTempFolder root_{"kestu-faults"};
};

// What a machine holds: every file and folder of drive C (with its read-only mark and
// bytes), and every key and value of the registry.
struct MachineState {
  std::map<std::string, std::string> files;
  std::map<std::string, std::map<std::string, std::string>> registry;  // key -> value name -> type and data

  std::vector<std::string> Differences(const MachineState& expected) const {
    std::vector<std::string> found;
    for (const auto& [path, content] : expected.files) {
      auto it = files.find(path);
      if (it == files.end()) found.push_back("missing " + path);
      else if (it->second != content) found.push_back("differs " + path);
    }
    for (const auto& [path, content] : files)
      if (!expected.files.count(path)) found.push_back("extra " + path);
    for (const auto& [key, values] : expected.registry) {
      auto it = registry.find(key);
      if (it == registry.end()) found.push_back("missing key " + key);
      else if (it->second != values) found.push_back("values differ under " + key);
    }
    for (const auto& [key, values] : registry)
      if (!expected.registry.count(key)) found.push_back("extra key " + key);
    return found;
  }
};

void AddKey(MachineState& state, const std::string& path, const sim::RegistryStore::Key& key) {
  auto& values = state.registry[path];
  for (const auto& value : key.values) {
    Text folded = value.name;
    for (char16_t& c : folded) c = FoldCase(c);
    values[ToUtf8(folded)] = std::to_string(value.type) + ":" + std::string(value.data.begin(), value.data.end());
  }
  for (const auto& sub : key.subkeys) {
    Text folded = sub->name;
    for (char16_t& c : folded) c = FoldCase(c);
    AddKey(state, path + "\\" + ToUtf8(folded), *sub);
  }
}

MachineState ReadMachine(const std::string& folder) {
  MachineState state;
  const fs::path drive = fs::path(folder) / "C";
  for (const auto& entry : fs::recursive_directory_iterator(drive)) {
    const std::string name = fs::relative(entry.path(), drive).string();
    struct stat st {};
    stat(entry.path().c_str(), &st);
    const std::string mark = (st.st_mode & S_IWUSR) ? "" : "read-only ";
    state.files[name] = entry.is_directory() ? mark + "folder" : mark + ReadHostBytes(entry.path());
  }
  const SimWindows machine(folder);  // registry.reg with the journal a killed run left
  AddKey(state, "HKLM", *machine.Registry().Open(RegRoot::LocalMachine, u""));
  AddKey(state, "HKCU", *machine.Registry().Open(RegRoot::CurrentUser, u""));
  return state;
}

// The carried settings as the next install would capture them.
struct Settings {
  std::vector<int32_t> integers;
  Text userDefinedDir;
  Text lastTime;
  Text lastUpdate;
  bool configExists = false;

  bool operator==(const Settings& o) const {
    return integers == o.integers && userDefinedDir == o.userDefinedDir && lastTime == o.lastTime &&
           lastUpdate == o.lastUpdate && configExists == o.configExists;
  }
};

Settings ReadSettings(const std::string& folder) {
  SimWindows os(folder);
  Settings settings;
  settings.configExists = os.GetFileAttributes(kConfigFile) != kInvalidFileAttributes;
  for (const CarriedKey& carried : CarriedKeys)
    settings.integers.push_back(IniReadInteger(os, kConfigFile, Text(carried.section), Text(carried.key)));
  settings.userDefinedDir = IniReadString(os, kConfigFile, u"KestuClean", u"UserDefinedDir");
  settings.lastTime = RegReadString(os, RegRoot::LocalMachine, Text(kSettingsKey), false, u"LastTime");
  settings.lastUpdate = RegReadString(os, RegRoot::LocalMachine, Text(kSettingsKey), false, u"LastUpdate");
  return settings;
}

// The configuration file's bytes, the kept copy's (if any) and the two history values, as a
// run left them.
using LeftSettings = std::tuple<std::string, std::optional<std::string>, Text, Text>;

LeftSettings ReadLeftSettings(const std::string& folder) {
  SimWindows os(folder);
  const std::string kept = os.HostPath(kKeptFile);
  return {ReadHostBytes(os.HostPath(kConfigFile)),
          !kept.empty() && fs::exists(kept) ? std::optional<std::string>(ReadHostBytes(kept)) : std::nullopt,
          RegReadString(os, RegRoot::LocalMachine, Text(kSettingsKey), false, u"LastTime"),
          RegReadString(os, RegRoot::LocalMachine, Text(kSettingsKey), false, u"LastUpdate")};
}

// --- Registry values written.

std::string Folded(TextView text) {
  Text folded(text);
  for (char16_t& c : folded) c = FoldCase(c);
  return ToUtf8(folded);
}

// One value written: its key below HKEY_LOCAL_MACHINE, name, type and data.
struct ValueWrite {
  std::string key;
  std::string name;  // empty: the key's default value
  uint32_t type = 0;
  std::vector<uint8_t> data;

  bool SameValue(const std::string& otherKey, const std::string& otherName) const {
    return Folded(FromUtf8(key)) == Folded(FromUtf8(otherKey)) && Folded(FromUtf8(name)) == Folded(FromUtf8(otherName));
  }
  bool operator==(const ValueWrite& o) const { return SameValue(o.key, o.name) && type == o.type && data == o.data; }
  std::string Describe() const {
    std::string text = ToUtf8(Utf16LeText(data.data(), data.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return (name.empty() ? std::string("(default)") : name) + " under " + key + " = " + std::to_string(type) + ":" + text;
  }
};

ValueWrite WriteOf(const Op& op) { return {ToUtf8(op.subject), ToUtf8(op.valueName), op.valueType, op.valueData}; }

// The registration's value writes in a run, with their operation numbers (1-based).
std::vector<std::pair<uint64_t, ValueWrite>> RegistrationWrites(const std::vector<Op>& trace) {
  std::vector<std::pair<uint64_t, ValueWrite>> writes;
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i].kind == OpKind::RegSetValue && trace[i].stage == Stage::Registration) writes.push_back({i + 1, WriteOf(trace[i])});
  return writes;
}

// registry.tsv's writes for an install into kInstallDir, in its order; a row written only when
// its value is absent is left out when `exists` finds the value.
std::vector<ValueWrite> ExpectedRegistration(const std::function<bool(const ValueWrite&)>& exists) {
  std::vector<ValueWrite> writes;
  for (const GoldenValue& row : GoldenRegistry(ToUtf8(kInstallDir))) {
    const std::string text = Utf16Le(FromUtf8(row.data) + u'\0');
    ValueWrite write{row.key, row.name, row.type, std::vector<uint8_t>(text.begin(), text.end())};
    if (!(row.onlyWhenAbsent && exists(write))) writes.push_back(std::move(write));
  }
  return writes;
}

// The first place where a run's writes leave the expected ones, or the empty text.
std::string FirstDifference(const std::vector<std::pair<uint64_t, ValueWrite>>& written,
                            const std::vector<ValueWrite>& expected) {
  for (size_t i = 0; i < std::max(written.size(), expected.size()); ++i) {
    const std::string was = i < written.size() ? written[i].second.Describe() : "nothing";
    const std::string should = i < expected.size() ? expected[i].Describe() : "nothing";
    if (was != should || (i < written.size() && !(written[i].second == expected[i])))
      return "write " + std::to_string(i + 1) + " of the registration: " + was + ", expected " + should;
  }
  return {};
}

const sim::RegistryStore::Value* FindValue(const sim::RegistryStore& registry, const std::string& key,
                                           const std::string& name) {
  sim::RegistryStore::Key* found = registry.Open(RegRoot::LocalMachine, FromUtf8(key));
  return found ? found->FindValue(FromUtf8(name)) : nullptr;
}

// What a registration that failed at its write `failed` (0-based, of `expected`) must leave: the
// values written before it as written, it and those after it as the starting machine had them.
std::vector<std::string> RegistrationLeftProblems(const sim::RegistryStore& left, const sim::RegistryStore& start,
                                                  const std::vector<ValueWrite>& expected, size_t failed) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < expected.size(); ++i) {
    const ValueWrite& write = expected[i];
    const sim::RegistryStore::Value* now = FindValue(left, write.key, write.name);
    if (i < failed) {
      if (!now || now->type != write.type || now->data != write.data)
        problems.push_back(write.Describe() + ", written before the failing write, is " + (now ? "otherwise" : "missing"));
      continue;
    }
    const sim::RegistryStore::Value* before = FindValue(start, write.key, write.name);
    if (!now != !before || (now && (now->type != before->type || now->data != before->data)))
      problems.push_back(write.Describe() + (i == failed ? ", whose write failed," : ", after the failing write,") +
                         " is not as before the run");
  }
  return problems;
}

// --- Runs.

// The run: what the machine counted and the trace, and the window at the end.
struct RunResult : WindowSnapshot {
  bool completed = false;
  std::vector<ScriptedUi::Box> boxes;
  std::vector<Op> trace;
  uint64_t counted = 0;
  bool faultFired = false;
  std::string countingProblem;
};

// Stand-ins whose sizes follow their names, and the given default configuration file.
class Payload : public StandInPayload {
 public:
  explicit Payload(const std::string& defaultConfig)
      : StandInPayload([&](TextView entry) {
          return entry == u"KestuConfigini" ? defaultConfig
                                            : "stand-in of " + ToUtf8(entry) + " " + std::string(entry.size(), '#');
        }) {}
};

// Starts the setup on the machine, goes to the folder page, and clicks Next there with the
// fault (if any) planned among the operations of that click.
RunResult RunSetup(const std::string& folder, const Payload& payload, std::optional<Fault> fault = std::nullopt,
                   uint64_t endProcessAt = 0) {
  SimWindows sim(folder);
  payload.AddTo(sim);
  TracingServices os(sim);
  HeadlessWizard wizard(os);
  wizard.ToFolderPage();
  os.StartTrace(wizard.window);
  RunResult result;
  result.completed = ClickNextWith(wizard, sim, {fault, endProcessAt, {}});
  for (const TracedOp& op : os.Trace()) result.trace.push_back(Op{op});
  AssignStages(result.trace);
  result.counted = sim.OperationCount();
  result.faultFired = sim.FaultFired();
  result.countingProblem = os.CountingProblem();
  result.boxes = wizard.ui.Boxes();
  static_cast<WindowSnapshot&>(result) = wizard.Shown();
  return result;
}

// Problems of a run that should have ended on the finish page.
void CheckFinished(const RunResult& run, std::vector<std::string>& problems, const std::string& which) {
  if (!run.completed) problems.push_back(which + " ended in an error");
  if (!run.boxes.empty()) problems.push_back(which + " showed " + ToUtf8(run.boxes[0].text));
  if (run.page != Page::Over || run.nextVisible || !run.overVisible || !run.overEnabled || run.backVisible ||
      !run.cancelVisible || run.cancelEnabled)
    problems.push_back(which + " did not leave the finish page with Finish in place of Next");
  if (run.order != u"当前第5步，共5步。" || run.status != kEndCaption || run.bar != 112 || run.maximum != 114)
    problems.push_back(which + " ended with caption " + ToUtf8(run.status) + ", bar " + std::to_string(run.bar) +
                       " of " + std::to_string(run.maximum));
}

// --- The starting machines.

struct Scenario {
  const char* name;
  bool earlierInstall;  // a whole earlier install (else only its configuration and settings)
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class FaultInjection : public ::testing::TestWithParam<Scenario> {
 protected:
  static std::string DefaultConfig() {
    return DefaultConfigFile();
  }

  // The earlier installation's configuration file and registry values on a new machine.
  void MakeEarlierSettings(const std::string& folder) {
    SimWindows sim(folder);
    ASSERT_TRUE(sim.CreateDirectory(kInstallDir));
    const FileHandle file = sim.CreateFile(kConfigFile, FileOpen::CreateAlways);
    ASSERT_NE(file, kInvalidFile);
    uint32_t written = 0;
    ASSERT_TRUE(sim.WriteFile(file, kOldConfig, sizeof kOldConfig - 1, &written));
    sim.CloseHandle(file);
    RegWriteString(sim, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", kOldLastTime);
    RegWriteString(sim, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastUpdate", kOldLastUpdate);
  }

  // A clean install from the starting machine with the configuration file and the two
  // settings replaced by those a failed run left: what a second run must reach. Cached by
  // those settings.
  const MachineState& Reference(const LeftSettings& left) {
    const auto& [configBytes, keptBytes, lastTime, lastUpdate] = left;
    auto it = references_.find(left);
    if (it != references_.end()) return it->second;
    const std::string folder = folders_.Make("reference", start_);
    {
      SimWindows sim(folder);
      WriteBytes(sim, kConfigFile, configBytes);
      if (keptBytes) {
        sim.CreateDirectory(Text(kInstallDir) + u"\\Backup");
        WriteBytes(sim, kKeptFile, *keptBytes);
      }
      RegWriteString(sim, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", lastTime);
      RegWriteString(sim, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastUpdate", lastUpdate);
    }
    const RunResult run = RunSetup(folder, *payload_);
    std::vector<std::string> problems;
    CheckFinished(run, problems, "a reference install");
    EXPECT_TRUE(problems.empty()) << problems[0];
    return references_.emplace(left, ReadMachine(folder)).first->second;
  }

  // The payload and the starting machine: the earlier settings, and an earlier install when
  // the scenario has one.
  void PrepareStart() {
    payload_ = std::make_unique<Payload>(DefaultConfig());
    const std::string fresh = folders_.Make("fresh");
    MakeEarlierSettings(fresh);
    start_ = fresh;
    if (GetParam().earlierInstall) {
      // An earlier install by this setup: every file, link and registry value in place.
      const RunResult earlier = RunSetup(fresh, *payload_);
      ASSERT_TRUE(earlier.completed);
    }
  }

  // The settings of kOldConfig and the two history values, as a reinstall must carry them.
  static void ExpectEarlierSettings(const Settings& settings) {
    const std::vector<int32_t> integers = {3, 200, 0, 0, 31, 0, 1, 1, 7, 32, 1, -5, 2, 0, 0, 1, 1, 1, 1, 0};
    EXPECT_TRUE(settings.configExists);
    EXPECT_EQ(settings.integers, integers);
    EXPECT_EQ(ToUtf8(settings.userDefinedDir), "D:\\Temp Files");
    EXPECT_EQ(settings.lastTime, kOldLastTime);
    EXPECT_EQ(settings.lastUpdate, kOldLastUpdate);
  }

  MachineFolders folders_;
  std::unique_ptr<Payload> payload_;
  std::string start_;  // the starting machine every run copies
  std::map<LeftSettings, MachineState> references_;
};

TEST_P(FaultInjection, EveryOperationOfTheInstallFailingInTurn) {
  PrepareStart();
  if (HasFatalFailure()) return;

  // The clean run: its operations, and the state every other run is measured against.
  const std::string cleanFolder = folders_.Make("clean", start_);
  const RunResult clean = RunSetup(cleanFolder, *payload_);
  std::vector<std::string> cleanProblems;
  CheckFinished(clean, cleanProblems, "the clean run");
  ASSERT_TRUE(cleanProblems.empty()) << cleanProblems[0];
  ASSERT_EQ(clean.countingProblem, "");
  ASSERT_EQ(clean.trace.size(), clean.counted);
  ASSERT_GT(clean.trace.size(), 10 * PayloadNames.size());
  for (const Op& op : clean.trace) {
    ASSERT_FALSE(op.failed && FailureIsAnError(op).value_or(true)) << Describe(op) << " failed in the clean run";
    ASSERT_TRUE(FailureIsAnError(op).has_value()) << "an operation the install should not make: " << Describe(op);
    // Each entry's operations happen with that entry's captions and the bar before its step.
    if (op.stage == Stage::Payload) {
      const TextView entry = PayloadNames[static_cast<size_t>(op.bar / 2)];
      ASSERT_TRUE(op.caption == kExtractCaption + Text(entry) + u".kestu" ||
                  op.caption == kDecodeCaption + PayloadFileName(entry))
          << Describe(op) << " with caption " << ToUtf8(op.caption) << " at bar " << op.bar;
    }
  }
  const MachineState cleanState = ReadMachine(cleanFolder);
  const Settings cleanSettings = ReadSettings(cleanFolder);
  ExpectEarlierSettings(cleanSettings);
  references_.emplace(ReadLeftSettings(start_), cleanState);

  // The registration writes registry.tsv's rows in its order (order decides what a failure part
  // way leaves); a row written only when absent is skipped for a value the machine has by then.
  const SimWindows startMachine(start_);
  const std::vector<ValueWrite> expectedRegistration = ExpectedRegistration([&](const ValueWrite& write) {
    if (FindValue(startMachine.Registry(), write.key, write.name)) return true;
    for (const Op& op : clean.trace)
      if (op.kind == OpKind::RegSetValue && op.stage != Stage::Registration && WriteOf(op).SameValue(write.key, write.name))
        return true;
    return false;
  });
  const std::vector<std::pair<uint64_t, ValueWrite>> registrationWrites = RegistrationWrites(clean.trace);
  ASSERT_EQ(FirstDifference(registrationWrites, expectedRegistration), "");

  const char* errorsSetting = std::getenv("KESTU_FAULT_ERRORS");
  const bool allErrors = errorsSetting && std::string(errorsSetting) == "all";
  int cases = 0, completed = 0, failed = 0, settingsLost = 0;
  std::vector<std::string> problems;
  for (uint64_t n = 1; n <= clean.trace.size(); ++n) {
    const Op& target = clean.trace[n - 1];
    // Every operation with one of its fitting errors in turn, or with each of them when
    // KESTU_FAULT_ERRORS=all (some 60% more runs).
    std::vector<uint32_t> errors = FittingErrors(target);
    if (!allErrors) errors = {errors[n % errors.size()]};
    for (uint32_t error : errors) {
      ++cases;
      const bool isError = FailureIsAnError(target, error);
      const std::string name = "fault " + std::to_string(n) + " " + Describe(target) + " error " + std::to_string(error);
      auto problem = [&](const std::string& what) { problems.push_back(name + ": " + what); };
      const std::string folder = folders_.Make("faulted", start_);
      const RunResult run = RunSetup(folder, *payload_, Fault{n, error});

      // The same operations as the clean run up to the fault, and the fault where planned.
      if (!run.faultFired || run.trace.size() < n || !run.trace[n - 1].faulted) {
        problem("the planned fault did not strike");
        continue;
      }
      for (uint64_t i = 0; i + 1 < n; ++i)
        if (run.trace[i].kind != clean.trace[i].kind || run.trace[i].subject != clean.trace[i].subject) {
          problem("operation " + std::to_string(i + 1) + " differs from the clean run");
          break;
        }
      if (!run.countingProblem.empty()) problem(run.countingProblem);

      if (run.completed) {
        ++completed;
        if (isError) problem("the run completed");
        // A kept copy that cannot be removed is told in an information box, never left silently.
        RunResult shown = run;
        if (target.kind == OpKind::DeleteFile && target.subject == kKeptFile) {
          if (shown.boxes.size() == 1 && shown.boxes[0].kind == ScriptedUi::BoxKind::Information &&
              shown.boxes[0].text.find(kKeptFile) != Text::npos)
            shown.boxes.clear();
          else
            problem("the kept copy that stays was not told in an information box");
        }
        std::vector<std::string> finished;
        CheckFinished(shown, finished, "the run");
        for (const std::string& p : finished) problem(p);
      } else {
        ++failed;
        // The run ends at its failing operation; when that was the payload's creation of the
        // configuration file, the kept copy made for it goes again after it.
        size_t end = run.trace.size();
        while (end > 1 && run.trace[end - 1].subject == kKeptFile && !run.trace[end - 1].failed &&
               (run.trace[end - 1].kind == OpKind::GetFileAttributes || run.trace[end - 1].kind == OpKind::SetFileAttributes ||
                run.trace[end - 1].kind == OpKind::DeleteFile))
          --end;
        const Op& last = run.trace[end - 1];
        const uint64_t failedAt = end;
        if (isError && failedAt != n) problem("the run did not end at the failing operation but after " + Describe(last));
        if (!isError && failedAt == n) problem("a failure that passes silently ended the run");
        if (!last.failed || !FailureIsAnError(last).value_or(false))
          problem("the run ended after " + Describe(last) + ", which did not fail as an error");
        if (run.boxes.size() != 1 || run.boxes[0].kind != ScriptedUi::BoxKind::ErrorReport)
          problem("not exactly one error report");
        else if (run.boxes[0].text != ExpectedReport(last))
          problem("reported " + ToUtf8(run.boxes[0].text) + ", expected " + ToUtf8(ExpectedReport(last)));
        const int expectedBar = last.bar + (last.stage == Stage::Payload ? 2 : 0);
        if (run.page != Page::Process || run.backVisible || !run.nextVisible || run.nextEnabled ||
            !run.cancelVisible || run.cancelEnabled || run.overVisible || run.order != u"当前第4步，共5步。")
          problem("the window is not in the failed-run state");
        if (run.status != last.caption || run.bar != expectedBar || run.maximum != last.maximum)
          problem("the window shows " + ToUtf8(run.status) + " at " + std::to_string(run.bar) + " of " +
                  std::to_string(run.maximum) + ", expected " + ToUtf8(last.caption) + " at " +
                  std::to_string(expectedBar) + " of " + std::to_string(last.maximum));
        // A failed registration write leaves the values before it and none after it.
        if (last.kind == OpKind::RegSetValue && last.stage == Stage::Registration && failedAt == n) {
          const auto at = std::find_if(registrationWrites.begin(), registrationWrites.end(),
                                       [&](const auto& write) { return write.first == n; });
          const SimWindows left(folder);
          for (const std::string& p : RegistrationLeftProblems(left.Registry(), startMachine.Registry(), expectedRegistration,
                                                               static_cast<size_t>(at - registrationWrites.begin())))
            problem(p);
        }
        // Nothing rolled back: the entries before the failing one are in place.
        if (last.stage == Stage::Payload) {
          SimWindows look(folder);
          for (size_t i = 0; i < static_cast<size_t>(last.bar / 2); ++i) {
            const Text path = Text(kInstallDir) + PayloadFolder(PayloadNames[i]) + PayloadFileName(PayloadNames[i]);
            if (ReadHostBytes(look.HostPath(path)) != payload_->Content(i)) {
              problem("entry " + ToUtf8(PayloadNames[i]) + " is not in place");
              break;
            }
          }
        }
      }

      // The temporary folder holds exactly the record files made and not deleted.
      std::set<std::string> expectedTemporary, temporary;
      for (const Op& op : run.trace) {
        if (!StartsWith(op.subject, kTempDir) || op.failed) continue;
        const std::string file = ToUtf8(op.subject.substr(Text(kTempDir).size() + 1));
        if (op.kind == OpKind::CreateFile) expectedTemporary.insert(file);
        if (op.kind == OpKind::DeleteFile) expectedTemporary.erase(file);
      }
      for (const auto& entry : fs::directory_iterator(fs::path(folder) / "C/Users/User/AppData/Local/Temp"))
        temporary.insert(entry.path().filename().string());
      if (temporary != expectedTemporary) problem("the temporary folder holds other files than the run left");

      // The second run must reach a clean install from the settings this run left.
      const MachineState& reference = Reference(ReadLeftSettings(folder));

      const RunResult second = RunSetup(folder, *payload_);
      std::vector<std::string> finished;
      CheckFinished(second, finished, "the second run");
      for (const std::string& p : finished) problem(p);
      const MachineState after = ReadMachine(folder);
      const std::vector<std::string> differences = after.Differences(reference);
      if (!differences.empty())
        problem("after the second run: " + differences[0] + " (" + std::to_string(differences.size()) + " in all)");
      if (!(ReadSettings(folder) == cleanSettings)) {
        ++settingsLost;
        problem("the carried settings were lost");
      } else if (!after.Differences(cleanState).empty()) {
        problem("the settings survived, yet the machine differs from the clean install: " +
                after.Differences(cleanState)[0]);
      }
    }
  }

  std::map<Stage, int> perStage;
  for (const Op& op : clean.trace) ++perStage[op.stage];
  std::string stages;
  for (const auto& [stage, count] : perStage)
    stages += std::string(stages.empty() ? "" : ", ") + kStageNames[static_cast<int>(stage)] + " " + std::to_string(count);
  const std::string summary = std::string(GetParam().name) + ": " + std::to_string(clean.trace.size()) +
                              " operations (" + stages + "), " + std::to_string(cases) + " faults: " +
                              std::to_string(completed) +
                              " runs completed, " + std::to_string(failed) + " ended in an error, " +
                              std::to_string(settingsLost) + " lost carried settings";
  std::printf("fault injection, %s\n", summary.c_str());
  RecordProperty("operations", static_cast<int>(clean.trace.size()));
  RecordProperty("faults", cases);
  for (size_t i = 0; i < problems.size() && i < 25; ++i) ADD_FAILURE() << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems in all";
}

// The process ends just before each counted operation in turn (a child process, whose machine
// lives on in its folder); a clean run on that folder then must leave what a clean install
// leaves, the earlier settings with it.
TEST_P(FaultInjection, TheProcessEndingAtEveryOperation) {
  PrepareStart();
  if (HasFatalFailure()) return;
  const std::string cleanFolder = folders_.Make("clean", start_);
  const RunResult clean = RunSetup(cleanFolder, *payload_);
  ASSERT_TRUE(clean.completed);
  const MachineState cleanState = ReadMachine(cleanFolder);
  ExpectEarlierSettings(ReadSettings(cleanFolder));

  std::vector<std::string> problems;
  std::fflush(nullptr);
  for (uint64_t k = 1; k <= clean.trace.size(); ++k) {
    const std::string name = "ended before " + std::to_string(k) + " " + Describe(clean.trace[k - 1]);
    const std::string folder = folders_.Make("ended", start_);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunSetup(folder, *payload_, std::nullopt, k);
      _exit(1);  // the run went past operation k
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kEndedCode) {
      problems.push_back(name + ": the process did not end there");
      continue;
    }
    // A value whose set call returned outlives the process: what the ended run left holds each
    // of them as last set.
    {
      std::map<std::pair<std::string, std::string>, ValueWrite> set;
      for (uint64_t i = 0; i + 1 < k; ++i)
        if (clean.trace[i].kind == OpKind::RegSetValue && !clean.trace[i].failed)
          set[{Folded(clean.trace[i].subject), Folded(clean.trace[i].valueName)}] = WriteOf(clean.trace[i]);
      const SimWindows left(folder);
      for (const auto& [where, write] : set) {
        const sim::RegistryStore::Value* value = FindValue(left.Registry(), write.key, write.name);
        if (!value || value->type != write.type || value->data != write.data) {
          problems.push_back(name + ": " + write.Describe() + ", set before the end, is " + (value ? "otherwise" : "missing"));
          break;
        }
      }
    }
    const RunResult next = RunSetup(folder, *payload_);
    std::vector<std::string> finished;
    CheckFinished(next, finished, "the next run");
    for (const std::string& p : finished) problems.push_back(name + ": " + p);
    const std::vector<std::string> differences = ReadMachine(folder).Differences(cleanState);
    if (!differences.empty())
      problems.push_back(name + ": after the next run: " + differences[0] + " (" + std::to_string(differences.size()) +
                         " in all)");
  }
  std::printf("process ended, %s: %zu points\n", GetParam().name, clean.trace.size());
  for (size_t i = 0; i < problems.size() && i < 25; ++i) ADD_FAILURE() << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems in all";
}

// On a machine without an earlier installation the registration writes all of registry.tsv's
// rows in its order; a write that fails ends the run with its report, the values before it in
// place and none of those after it.
TEST(RegistrationOrder, FollowsTheTableAndAFailedWriteLeavesOnlyTheValuesBeforeIt) {
  MachineFolders folders;
  const Payload payload(DefaultConfigFile());
  const std::string start = folders.Make("fresh");
  { SimWindows fresh(start); }
  const RunResult clean = RunSetup(folders.Make("clean", start), payload);
  std::vector<std::string> problems;
  CheckFinished(clean, problems, "the clean run");
  ASSERT_TRUE(problems.empty()) << problems[0];
  const std::vector<ValueWrite> expected = ExpectedRegistration([](const ValueWrite&) { return false; });
  ASSERT_EQ(expected.size(), 15u);
  const std::vector<std::pair<uint64_t, ValueWrite>> writes = RegistrationWrites(clean.trace);
  ASSERT_EQ(FirstDifference(writes, expected), "");

  const SimWindows startMachine(start);
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(expected[i].Describe());
    const std::string folder = folders.Make("faulted", start);
    const RunResult run = RunSetup(folder, payload, Fault{writes[i].first, kErrorAccessDenied});
    ASSERT_FALSE(run.completed);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(ToUtf8(run.boxes[0].text), "Failed to set data for '" + expected[i].name + "'.");
    EXPECT_EQ(ToUtf8(run.status), "正在更新系统键值");
    const SimWindows left(folder);
    for (const std::string& p : RegistrationLeftProblems(left.Registry(), startMachine.Registry(), expected, i))
      ADD_FAILURE() << p;
  }
}

INSTANTIATE_TEST_SUITE_P(StartingMachines, FaultInjection,
                         ::testing::Values(Scenario{"EarlierSettingsOnly", false},
                                           Scenario{"ReinstallOverEarlierInstall", true}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace kestu
