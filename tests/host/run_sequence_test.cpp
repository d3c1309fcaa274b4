// Sequences of runs on one simulated machine, against a reference model.
//
// RapidCheck generates a sequence of commands — installs (clean, with an operation failing,
// with the process ending, while the product runs, while another setup runs) and what a user
// does between them (settings and history values changed, the configuration file deleted or
// damaged, files made read-only, things planted where a run makes its own) — runs it on a
// fresh machine and shrinks a failing sequence to a short one.
//
// After every command the machine is compared with the reference model below, written from
// what the product must do:
//   - after a completed run, strictly: the 46 files byte for byte (the configuration file by
//     the settings it carries), the 13 links, the registry values, no kept copy left;
//   - after a run that failed or was ended: only what must hold — nothing of the user's is
//     lost: the next completed run would carry the settings the user had at its start.
// Where the product may end in more than one allowed state (which stage a failing operation
// struck), the model checks that what the machine holds is allowed and goes on from there.
//
// The carry-over the model encodes (engine/CarryOver.h): a whole kept copy in \Backup
// (KestuConfig.kept.ini) holds the user's settings, whatever the live file holds and whichever
// release of setup made it; without one the live file is the user's. A kept copy that setup did
// not make whole (empty, other bytes, a folder, cut short) is set aside with an information box
// and the live file used. A file named Backup does not stop a run. A completed run leaves
// nothing of its own in \Backup, unless it could not remove it and said so. The runs draw the
// release of setup (two payloads whose default KestuConfig.ini differ), and between them the
// product rewrites its own file, and things are planted or held open under every name a run
// uses in \Backup.
//
// The default tests run a fixed seed and count; KESTU_SEQUENCE_RUNS and KESTU_SEQUENCE_SEED
// override them for a longer look.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Reg.h"
#include "support/os/sim/ShellLinkFile.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/Golden.h"
#include "tests/harness/HeadlessSetup.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/StandInPayload.h"
#include "tests/harness/StoredValues.h"
#include "tests/harness/TestFiles.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

// --- The machine: its kind, made in one place.

struct TestedMachine {
  const char* name;
  OsVersion version;
  MachineKind kind;
  const char16_t* installDir;  // the install folder a new machine of this kind proposes
};
constexpr TestedMachine kWindows7x86{"Windows 7, 32-bit", {6, 1, 7601}, MachineKind::Bits32, u"C:\\Program Files\\Kestu"};
constexpr TestedMachine kWindows7x64{"Windows 7, 64-bit", {6, 1, 7601}, MachineKind::Bits64,
                                     u"C:\\Program Files (x86)\\Kestu"};

// Where the install keeps its files on a machine.
struct InstallPaths {
  explicit InstallPaths(const TestedMachine& machine)
      : installDir(machine.installDir),
        configFile(installDir + u"\\KestuConfig.ini"),
        backupFolder(installDir + u"\\Backup"),
        keptFile(backupFolder + u"\\KestuConfig.kept.ini"),
        keptTemporary(backupFolder + u"\\KestuConfig.kept.tmp") {}
  Text installDir, configFile, backupFolder, keptFile, keptTemporary;
};
const Text kSettingsKey = u"SOFTWARE\\Kestu\\Settings";
constexpr char16_t kFirstUseLastTime[] = u"这是您第一次使用";
constexpr char16_t kFirstUseLastUpdate[] = u"您还没有升级";
constexpr char16_t kAlreadyRunning[] = u"青柚百宝安装程序已经在运行，请勿同时运行多个安装程序！";

void MakeMachine(const std::string& folder, const TestedMachine& kind) {
  SimWindows sim(folder, kind.kind);
  sim.SetVersion(kind.version);
}

// --- The payload: stand-ins, and the product's real default configuration file.

// A newer release's default file: its update address differs by one line, as a new release may
// bring; every other product file of that release differs too.
std::string NewerDefaultConfig() {
  std::string config = DefaultConfigFile();
  const std::string line = "DownUrl1=http://www.muzhou.example/download/kestu/update/";
  const size_t at = config.find(line);
  if (at == std::string::npos) throw std::logic_error("the default configuration file has no DownUrl1 line");
  return config.replace(at, line.size(), line + "1.2.4/");
}

class Payload : public StandInPayload {
 public:
  explicit Payload(int release)
      : StandInPayload([release](TextView entry) {
          const std::string content = StandInContent(entry);
          if (release != 1) return content;
          return entry == PayloadNames[kConfigEntry] ? NewerDefaultConfig() : content + "release 1.2.4\r\n";
        }) {}
  const std::string& DefaultConfig() const { return Content(kConfigEntry); }
  static Text Target(const InstallPaths& paths, size_t entry) {
    return paths.installDir + PayloadFolder(PayloadNames[entry]) + PayloadFileName(PayloadNames[entry]);
  }
  static constexpr size_t kConfigEntry = 2;
};

// The releases of setup a run may be: 0 this one, 1 a newer one.
constexpr int kReleases = 2;
const Payload& ThePayload(int release = 0) {
  static const Payload payloads[kReleases] = {Payload(0), Payload(1)};
  return payloads[release];
}

// --- Configuration files as the profile calls read them: sections and keys by name without
// regard to case, the first of a name counting; a key line needs '='.

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // in file order
  const std::string* Find(const std::string& key) const {
    for (const auto& [name, value] : keys)
      if (Lower(name) == Lower(key)) return &value;
    return nullptr;
  }
  void Set(const std::string& key, const std::string& value) {
    for (auto& [name, old] : keys)
      if (Lower(name) == Lower(key)) {
        old = value;
        return;
      }
    keys.emplace_back(key, value);
  }
};

struct IniFile {
  std::vector<IniSection> sections;

  static IniFile Parse(const std::string& bytes) {
    IniFile file;
    IniSection* current = nullptr;
    std::stringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string text = Trim(line);
      if (text.empty() || text[0] == ';') continue;
      if (text[0] == '[' && text.find(']') != std::string::npos) {
        const std::string name = Trim(text.substr(1, text.rfind(']') - 1));
        current = file.Find(name);
        if (!current) current = &file.sections.emplace_back(IniSection{name, {}});
        else current = nullptr;  // only the first section of a name is read
        continue;
      }
      const size_t equals = text.find('=');
      if (!current || equals == std::string::npos) continue;
      const std::string key = Trim(text.substr(0, equals));
      if (!current->Find(key)) current->keys.emplace_back(key, Trim(text.substr(equals + 1)));
    }
    return file;
  }
  std::string Serialize() const {
    std::string bytes;
    for (const IniSection& section : sections) {
      if (!bytes.empty()) bytes += "\r\n";
      bytes += "[" + section.name + "]\r\n";
      for (const auto& [key, value] : section.keys) bytes += key + "=" + value + "\r\n";
    }
    return bytes;
  }
  IniSection* Find(const std::string& name) {
    for (IniSection& section : sections)
      if (Lower(section.name) == Lower(name)) return &section;
    return nullptr;
  }
  const IniSection* Find(const std::string& name) const { return const_cast<IniFile*>(this)->Find(name); }
  IniSection& Get(const std::string& name) {
    if (IniSection* section = Find(name)) return *section;
    return sections.emplace_back(IniSection{name, {}});
  }
  // Section -> key -> value, names folded: what a reader of the file sees.
  std::map<std::string, std::map<std::string, std::string>> Content() const {
    std::map<std::string, std::map<std::string, std::string>> content;
    for (const IniSection& section : sections) {
      auto& keys = content[Lower(section.name)];
      for (const auto& [key, value] : section.keys) keys[Lower(key)] = value;
    }
    return content;
  }
};

// The integer rule of the configuration reader: decimal, or hexadecimal after $, x or 0x,
// optional sign, nothing else; anything else gives the default 1.
int64_t IniInteger(std::string text) {
  constexpr int64_t kDefault = 1;
  if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = "$" + text.substr(2);
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return kDefault;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) base = 16, ++at;
  else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) base = 16, at += 2;
  if (at == text.size() || (base == 16 && text.size() - at > 8)) return kDefault;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1;
    if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (digit < 0) return kDefault;
    value = value * base + digit;
    if (base == 10 && value > 2147483648LL) return kDefault;
  }
  if (base == 16) value = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return kDefault;
  return value;
}

// The carried settings, written out here as the product's documentation gives them.
struct CarriedSetting {
  const char* section;
  const char* key;
};
constexpr CarriedSetting kCarriedIntegers[] = {
    {"KestuMain", "Skin"},        {"KestuMain", "Alpha"},        {"KestuMain", "AutoBak"},  {"KestuMain", "Close"},
    {"KestuMain", "Check"},       {"KestuMain", "WorkTip"},      {"KestuMain", "First"},    {"KestuMain", "Sound"},
    {"Health", "UpdateDay"},      {"Health", "ProcessNum"},      {"Health", "StartRun"},    {"Health", "SpoorDay"},
    {"KestuClean", "Mode"},       {"KestuClean", "ScanReadOnly"}, {"KestuClean", "ScanSys"}, {"KestuClean", "ScanHide"},
    {"KestuClean", "DelWay"},     {"KestuClean", "DelCheck"},    {"KestuClean", "DelRecyble"}, {"KestuSplitter", "Check"},
};
constexpr CarriedSetting kUserDefinedDir{"KestuClean", "UserDefinedDir"};

// The configuration file a completed run of `release` leaves when it captured `source`
// (nothing: no configuration file at capture): its default file with the carried values in it.
IniFile CarriedConfig(const std::optional<std::string>& source, int release = 0) {
  IniFile result = IniFile::Parse(ThePayload(release).DefaultConfig());
  if (!source) return result;
  const IniFile old = IniFile::Parse(*source);
  const IniSection* clean = old.Find(kUserDefinedDir.section);
  const std::string* dir = clean ? clean->Find(kUserDefinedDir.key) : nullptr;
  result.Get(kUserDefinedDir.section).Set(kUserDefinedDir.key, dir ? *dir : "");
  for (const CarriedSetting& setting : kCarriedIntegers) {
    const IniSection* section = old.Find(setting.section);
    if (!section || section->keys.empty()) continue;  // an absent or empty section is not carried
    const std::string* value = section->Find(setting.key);
    const int64_t number = value ? IniInteger(*value) : 1;  // a missing key comes back as 1
    if (number == -1) continue;
    result.Get(setting.section).Set(setting.key, std::to_string(number));
  }
  return result;
}

// --- The reference model.

enum class KeptKind { None, Setup, Empty, OtherBytes, Folder, CutShort };
constexpr const char* kKeptNames[] = {"none", "setup's copy", "empty", "other bytes", "a folder", "cut short"};

// The other names in \Backup a run of this or an earlier release uses: the kept copy's
// temporary name, an earlier restore's scratch copy, and where a damaged kept copy is set aside.
constexpr const char* kScratchNames[] = {"KestuConfig.kept.tmp", "KestuConfig.restore.tmp", "KestuConfig.kept.damaged"};
constexpr const char* kKeptName = "KestuConfig.kept.ini";
constexpr const char* kSetAsideName = "KestuConfig.kept.damaged";

struct Model {
  bool installedOnce = false;      // a run completed: the product's files are there
  bool setupRan = false;           // a run began
  std::optional<std::string> live;  // KestuConfig.ini
  KeptKind kept = KeptKind::None;
  std::string keptBytes;            // Setup: the settings it holds; planted kinds: its bytes
  bool keptReadOnly = false;
  // The kept copy came from a run that ended before it replaced the live file (a kill just
  // between the two): both hold the same settings, and either may stand for them.
  bool keptBesideTheSame = false;
  std::set<std::string> others;     // other names in \Backup that a run may leave: planted or set aside
  bool backupIsFile = false;
  bool backupFolder = false;  // \Backup is there as a folder (a run that failed may not make it)
  std::set<size_t> readOnlyEntries;
  std::optional<Text> lastTime, lastUpdate;

  // What a completed run must capture: a whole kept copy, else the live file.
  std::vector<std::optional<std::string>> Sources() const {
    if (kept == KeptKind::Setup && !backupIsFile) {
      if (keptBesideTheSame) return {keptBytes, live};
      return {keptBytes};
    }
    return {live};
  }
  bool ExpectsSetAside() const {
    return !backupIsFile && (kept == KeptKind::Empty || kept == KeptKind::OtherBytes || kept == KeptKind::Folder ||
                             kept == KeptKind::CutShort);
  }
};

// --- Runs.

struct RunOptions {
  std::optional<std::pair<uint64_t, uint32_t>> fault;  // operation, error
  std::optional<Text> heldOpen;                         // a file the running product holds
  uint64_t endAt = 0;                                   // the process ends before this operation
  int release = 0;                                      // which setup.exe runs (ThePayload)
  std::optional<Text> heldName;                         // a name in \Backup another program holds open
};

struct RunOutcome {
  bool refused = false;   // another setup was running
  bool completed = false;
  bool faultStruck = false;
  std::vector<Text> errorReports;
  std::vector<Text> informationBoxes;  // from the wizard or the system's message box
  bool finishShown = false;
};

// Starts the setup as setup.exe starts (the guard first), goes to the folder page and clicks
// Next there; the options take effect during that click only.
RunOutcome RunSetup(const std::string& folder, const RunOptions& options = {}) {
  RunOutcome outcome;
  SimWindows sim(folder);
  ThePayload(options.release).AddTo(sim);
  const std::unique_ptr<InstanceGuard> guard = TakeSetupGuard(sim);
  if (!guard) {
    outcome.refused = true;
    for (const MessageBoxCall& box : sim.MessageBoxes()) outcome.informationBoxes.push_back(box.text);
    return outcome;
  }
  HeadlessWizard wizard(sim);
  wizard.ToFolderPage();
  NextClickPlan plan;
  if (options.fault) plan.fault = Fault{options.fault->first, options.fault->second};
  plan.endAt = options.endAt;
  if (options.heldOpen) plan.heldOpen.push_back(*options.heldOpen);
  if (options.heldName) plan.heldOpen.push_back(*options.heldName);  // when it is a file
  const bool handled = ClickNextWith(wizard, sim, plan);
  outcome.faultStruck = sim.FaultFired();
  outcome.finishShown = wizard.window.ActivePage() == Page::Over;
  // A failing look at the install folder refuses it: the folder page stays, nothing installed.
  outcome.completed = handled && outcome.finishShown;
  for (const ScriptedUi::Box& box : wizard.ui.Boxes()) {
    if (box.kind == ScriptedUi::BoxKind::ErrorReport) outcome.errorReports.push_back(box.text);
    if (box.kind == ScriptedUi::BoxKind::Information) outcome.informationBoxes.push_back(box.text);
  }
  for (const MessageBoxCall& box : sim.MessageBoxes()) outcome.informationBoxes.push_back(box.text);
  return outcome;
}

// How many counted operations a clean reinstall makes (the range of the fault points), and
// where in them the settings are written back: from the last entry's end to the bar's next step.
struct RunOperations {
  uint64_t all = 0;
  uint64_t restoreBegin = 0, restoreEnd = 0;
};
const RunOperations& OperationsOfARun() {
  static const RunOperations count = [] {
    HostTempFolder folder("kestu-sequence-count");
    MakeMachine(folder.Path(), kWindows7x86);
    RunSetup(folder.Path());
    SimWindows sim(folder.Path());
    ThePayload().AddTo(sim);
    RunOperations operations;
    BarWatch watch([&](int position) {
      if (position == 92) operations.restoreBegin = sim.OperationCount();
      if (position == 97) operations.restoreEnd = sim.OperationCount();
    });
    HeadlessWizard wizard(sim);
    wizard.ToFolderPage();
    wizard.window.SetObserver(&watch);
    ClickNextWith(wizard, sim, {});
    operations.all = sim.OperationCount();
    return operations;
  }();
  return count;
}

// --- What the machine holds.

enum class ItemKind { Absent, File, Folder };
struct Item {
  ItemKind kind = ItemKind::Absent;
  std::string bytes;
  bool readOnly = false;
};

class Machine {
 public:
  explicit Machine(const TestedMachine& kind) : paths(kind), kind_(kind) { MakeMachine(folder_.Path(), kind); }
  const std::string& Folder() const { return folder_.Path(); }
  const TestedMachine& Kind() const { return kind_; }

  Item Look(const Text& path) {
    SimWindows sim(folder_.Path());
    Item item;
    const std::string host = sim.HostPath(path);
    struct stat st {};
    if (host.empty() || stat(host.c_str(), &st) != 0) return item;
    item.kind = S_ISDIR(st.st_mode) ? ItemKind::Folder : ItemKind::File;
    item.readOnly = !(st.st_mode & S_IWUSR);
    if (item.kind == ItemKind::File) item.bytes = ReadHostBytes(host);
    return item;
  }
  std::optional<std::string> Bytes(const Text& path) {
    const Item item = Look(path);
    return item.kind == ItemKind::File ? std::optional<std::string>(item.bytes) : std::nullopt;
  }
  std::optional<Text> History(TextView name) {
    SimWindows sim(folder_.Path());
    const StoredValue value = ReadValue(sim, kSettingsKey, name);
    return value.present ? std::optional<Text>(FromUtf8(value.text)) : std::nullopt;
  }

  // The user's hand, through the machine's own calls.
  // False when the file cannot be written.
  bool Write(const Text& path, const std::string& bytes) {
    SimWindows sim(folder_.Path());
    sim.CreateDirectory(paths.installDir);
    return WriteBytes(sim, path, bytes);
  }
  void Delete(const Text& path) {
    SimWindows sim(folder_.Path());
    sim.SetFileAttributes(path, kFileAttributeNormal);
    sim.DeleteFile(path);
  }
  void SetReadOnly(const Text& path, bool readOnly) {
    SimWindows sim(folder_.Path());
    sim.SetFileAttributes(path, readOnly ? kFileAttributeReadOnly : kFileAttributeNormal);
  }
  void MakeFolder(const Text& path) {
    SimWindows sim(folder_.Path());
    sim.CreateDirectory(paths.installDir);
    sim.CreateDirectory(path);
  }
  void RemoveTree(const Text& path) {
    SimWindows sim(folder_.Path());
    const std::string host = sim.HostPath(path);
    if (!host.empty()) fs::remove_all(host);
  }
  void SetHistory(TextView name, const Text& text) {
    SimWindows sim(folder_.Path());
    RegWriteString(sim, RegRoot::LocalMachine, kSettingsKey, true, Text(name), text);
  }

  // The names in the Backup folder.
  std::vector<std::string> BackupEntries() {
    SimWindows sim(folder_.Path());
    const std::string host = sim.HostPath(paths.backupFolder);
    std::vector<std::string> names;
    std::error_code error;
    if (!host.empty() && fs::is_directory(host, error))
      for (const auto& entry : fs::directory_iterator(host)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Every file of the machine folder with its bytes.
  std::map<std::string, std::string> Snapshot() const { return FolderSnapshot(folder_.Path()); }

 public:
  const InstallPaths paths;

 private:
  const TestedMachine& kind_;
  HostTempFolder folder_{"kestu-sequence"};
};

// --- The checks, one problem text each (empty: none).

using Problems = std::vector<std::string>;

std::string Show(const std::optional<std::string>& bytes) {
  if (!bytes) return "(none)";
  std::string shown;
  for (const IniSection& section : IniFile::Parse(*bytes).sections) {
    shown += "[" + section.name + "]";
    for (const auto& [key, value] : section.keys)
      if (Lower(section.name) != "junkfile" && Lower(section.name) != "kestuupdate") shown += " " + key + "=" + value;
  }
  return shown.empty() ? "(" + std::to_string(bytes->size()) + " bytes, no section)" : shown;
}

// The registry values a completed run leaves for one capture source.
std::pair<Text, Text> ExpectedHistory(const Model& model, bool configAtCapture) {
  if (configAtCapture) return {model.lastTime.value_or(u""), model.lastUpdate.value_or(u"")};
  return {model.lastTime.value_or(kFirstUseLastTime), model.lastUpdate.value_or(kFirstUseLastUpdate)};
}

void CheckLinks(Machine& machine, Problems& problems) {
  SimWindows sim(machine.Folder());
  const Text desktop = sim.GetSpecialFolderPath(kCsidlCommonDesktopDirectory);
  const Text programs = sim.GetSpecialFolderPath(kCsidlCommonPrograms);
  for (const GoldenLink& link : GoldenLinks(ToUtf8(machine.paths.installDir))) {
    const std::optional<std::string> bytes = machine.Bytes((link.onDesktop ? desktop : programs) + u"\\" + FromUtf8(link.link));
    const auto data = bytes ? sim::DecodeShellLink(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), 936)
                            : std::nullopt;
    if (!data) problems.push_back("no link " + link.link);
    else if (ToUtf8(data->target) != link.target || ToUtf8(data->workingDirectory) != link.working ||
             ToUtf8(data->description) != link.description)
      problems.push_back("the link " + link.link + " is not as it should be");
  }
}

void CheckRegistry(Machine& machine, Problems& problems) {
  SimWindows sim(machine.Folder());
  // On a 64-bit machine setup's keys are in the 32-bit view only (App Paths is shared).
  if (machine.Kind().kind == MachineKind::Bits64)
    for (const char16_t* key : {u"SOFTWARE\\Kestu", u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu"})
      if (sim.Registry().Open(RegRoot::LocalMachine, key)) problems.push_back("the 64-bit view holds " + ToUtf8(key));
  for (const GoldenValue& value : GoldenRegistry(ToUtf8(machine.paths.installDir))) {
    if (value.onlyWhenAbsent) continue;  // the history values: the model's
    const StoredValue stored = ReadValue(sim, FromUtf8(value.key), FromUtf8(value.name));
    if (!stored.present || stored.type != value.type || stored.text != value.data)
      problems.push_back("registry " + value.key + " " + value.name + " is " +
                         (stored.present ? "\"" + stored.text + "\"" : "missing"));
  }
}

// What a run may leave in \Backup besides the kept copy: what was there and may stay (planted,
// set aside, held open by another program); an item setup made must be gone.
std::set<std::string> StillThere(Machine& machine, const Model& model, const RunOptions& options) {
  std::set<std::string> names;
  for (const std::string& name : machine.BackupEntries())
    if (name != kKeptName && (model.others.count(name) || name == kSetAsideName ||
                              (options.heldName && machine.paths.backupFolder + u"\\" + FromUtf8(name) == *options.heldName)))
      names.insert(name);
  return names;
}

// No kept copy can be made in this state: \Backup is a file, or its names are taken by what
// cannot go (a folder where the kept copy or its temporary goes, a temporary held open).
bool NoCopyPossible(Machine& machine, const Model& model, const RunOptions& options) {
  return model.backupIsFile || machine.Look(machine.paths.keptFile).kind == ItemKind::Folder ||
         machine.Look(machine.paths.keptTemporary).kind == ItemKind::Folder || options.heldName == machine.paths.keptTemporary;
}

// After a completed run: everything as a clean install from the model's settings leaves it.
void CheckCompleted(Machine& machine, Model& model, const RunOptions& options, const RunOutcome& run, Problems& problems) {
  if (!run.completed || !run.finishShown) {
    problems.push_back("the run did not complete: " + (run.errorReports.empty() ? std::string("no finish page")
                                                                                   : ToUtf8(run.errorReports[0])));
    return;
  }
  const Payload& payload = ThePayload(options.release);
  for (size_t i = 0; i < PayloadNames.size(); ++i) {
    if (i == Payload::kConfigEntry) continue;
    const Item item = machine.Look(Payload::Target(machine.paths, i));
    if (item.kind != ItemKind::File || item.bytes != payload.Content(i))
      problems.push_back(ToUtf8(PayloadFileName(PayloadNames[i])) + " is not the payload's");
  }
  // The settings: one of the allowed captures, with the history values that go with it.
  const std::optional<std::string> config = machine.Bytes(machine.paths.configFile);
  const std::optional<Text> lastTime = machine.History(u"LastTime");
  const std::optional<Text> lastUpdate = machine.History(u"LastUpdate");
  const auto sources = model.Sources();
  bool matched = false;
  for (const auto& source : sources) {
    const auto [time, update] = ExpectedHistory(model, source.has_value());
    if (config && IniFile::Parse(*config).Content() == CarriedConfig(source, options.release).Content() &&
        lastTime == time && lastUpdate == update)
      matched = true;
  }
  if (!matched)
    problems.push_back("settings " + Show(config) + " LastTime=" + ToUtf8(lastTime.value_or(u"(none)")) +
                       " LastUpdate=" + ToUtf8(lastUpdate.value_or(u"(none)")) + "; expected " +
                       Show(CarriedConfig(sources[0], options.release).Serialize()) + " from " + Show(sources[0]) +
                       " LastTime=" + ToUtf8(ExpectedHistory(model, sources[0].has_value()).first));
  // The backup folder: nothing setup made left, unless the run said it could not remove it.
  const bool told = !run.informationBoxes.empty();
  const Item backup = machine.Look(machine.paths.backupFolder);
  const Item kept = machine.Look(machine.paths.keptFile);
  const std::set<std::string> stillThere = StillThere(machine, model, options);
  if (model.backupIsFile) {
    if (backup.kind != ItemKind::File) problems.push_back("the file named Backup is gone");
  } else {
    if (backup.kind != ItemKind::Folder) problems.push_back("no Backup folder");
    if (kept.kind == ItemKind::File && !told) problems.push_back("a kept copy is left, and nothing said so");
    for (const std::string& name : machine.BackupEntries())
      if (name != kKeptName && !stillThere.count(name) && !told) problems.push_back(name + " is left, and nothing said so");
  }
  if (model.ExpectsSetAside()) {
    const std::string planted = kKeptNames[static_cast<int>(model.kept)];
    if (machine.Look(machine.paths.backupFolder + u"\\" + FromUtf8(kSetAsideName)).kind == ItemKind::Absent)
      problems.push_back("the kept copy not made by setup (" + planted + ") was not set aside");
    if (!told) problems.push_back("the kept copy not made by setup (" + planted + ") was passed over without a word");
  }
  if (!model.ExpectsSetAside() && told && kept.kind == ItemKind::Absent)
    problems.push_back("an information box: " + ToUtf8(run.informationBoxes[0]));
  CheckLinks(machine, problems);
  CheckRegistry(machine, problems);

  model.installedOnce = true;
  model.backupFolder = backup.kind == ItemKind::Folder;
  model.live = config;
  model.lastTime = lastTime;
  model.lastUpdate = lastUpdate;
  model.kept = kept.kind == ItemKind::File ? KeptKind::Setup : kept.kind == ItemKind::Folder ? KeptKind::Folder : KeptKind::None;
  if (model.kept == KeptKind::Setup && sources[0]) model.keptBytes = *sources[0];
  model.keptReadOnly = kept.readOnly;
  model.keptBesideTheSame = false;
  model.others = stillThere;
}

// The live file begins a default file of some release (placed, or being placed).
bool BeginsADefault(const std::string& bytes) {
  for (int release = 0; release < kReleases; ++release) {
    const std::string& standard = ThePayload(release).DefaultConfig();
    if (bytes.size() <= standard.size() && standard.compare(0, bytes.size(), bytes) == 0) return true;
  }
  return false;
}

// The live file is one that a run of `release` may leave from `before`: as it was, the default
// file or a beginning of it (replaced or being replaced), or the default file with some of the
// carried values written (a restore cut short).
bool LiveAllowed(const std::optional<std::string>& after, const std::optional<std::string>& before,
                 const std::vector<std::optional<std::string>>& sources, int release) {
  if (after == before) return true;
  if (!after) return false;
  if (BeginsADefault(*after)) return true;
  const auto standard = CarriedConfig(std::nullopt, release).Content();
  for (const auto& source : sources) {
    const auto carried = CarriedConfig(source, release).Content();
    bool allowed = true;
    for (const auto& [section, keys] : IniFile::Parse(*after).Content())
      for (const auto& [key, value] : keys) {
        const auto in = [&](const auto& content) {
          auto s = content.find(section);
          return s != content.end() && s->second.count(key) && s->second.at(key) == value;
        };
        allowed = allowed && (in(standard) || in(carried));
      }
    if (allowed) return true;
  }
  return false;
}

// After a run that failed or ended: only what must hold. The user's settings at its start
// must come back from the next completed run, the history values must be there; the model
// then takes the machine's allowed state.
void CheckInterrupted(Machine& machine, Model& model, const RunOptions& options, const RunOutcome& run,
                      Problems& problems) {
  const auto sourcesBefore = model.Sources();
  const std::optional<std::string> live = machine.Bytes(machine.paths.configFile);
  // Missing is allowed only while a kept copy holds the settings.
  const bool keptThere = machine.Look(machine.paths.keptFile).kind == ItemKind::File;
  if (!(live == std::nullopt && keptThere) && !LiveAllowed(live, model.live, sourcesBefore, options.release))
    problems.push_back("KestuConfig.ini holds what no run writes: " + Show(live));

  for (auto [name, before] : {std::pair<TextView, std::optional<Text>*>{u"LastTime", &model.lastTime},
                              std::pair<TextView, std::optional<Text>*>{u"LastUpdate", &model.lastUpdate}}) {
    const std::optional<Text> after = machine.History(name);
    const bool allowed = *before ? after == *before
                                 : (!after || after->empty() || *after == kFirstUseLastTime || *after == kFirstUseLastUpdate);
    if (!allowed) problems.push_back("the history value " + ToUtf8(Text(name)) + " changed to " + ToUtf8(after.value_or(u"(none)")));
    *before = after;
  }

  const bool noCopyPossible = NoCopyPossible(machine, model, options);
  model.backupFolder = machine.Look(machine.paths.backupFolder).kind == ItemKind::Folder;
  const Item kept = machine.Look(machine.paths.keptFile);
  const bool keptUnchanged = kept.kind == ItemKind::File && model.kept != KeptKind::Setup && model.kept != KeptKind::None &&
                             model.kept != KeptKind::Folder && kept.bytes == model.keptBytes;
  if (kept.kind == ItemKind::File && model.kept != KeptKind::Setup && live == model.live)
    model.keptBesideTheSame = true;
  if (kept.kind == ItemKind::Absent) {
    model.kept = KeptKind::None;
    model.keptBesideTheSame = false;
  } else if (kept.kind == ItemKind::Folder) {
    if (model.kept != KeptKind::Folder) problems.push_back("a folder stands where the kept copy goes");
  } else if (!keptUnchanged) {
    // A copy the run kept of what it captured: of the allowed sources, the one it begins with.
    if (!sourcesBefore[0]) problems.push_back("a kept copy appeared with nothing to keep");
    std::string keptSource = sourcesBefore[0].value_or("");
    for (const auto& source : sourcesBefore)
      if (source && kept.bytes.compare(0, source->size(), *source) == 0 && kept.bytes.size() - source->size() < 64)
        keptSource = *source;
    if (model.kept != KeptKind::Setup || model.keptBytes != keptSource) model.keptBytes = keptSource;
    model.kept = KeptKind::Setup;
  }
  model.keptReadOnly = kept.readOnly;
  model.others = StillThere(machine, model, options);

  const std::optional<std::string> userSettings = sourcesBefore[0];
  model.live = live;
  if (run.completed) model.installedOnce = true;
  // Nothing of the user's lost: what the next completed run carries is what it would have
  // carried before this run. (Where no copy can be kept, none can be asked for.)
  if (!userSettings || noCopyPossible) return;
  for (const auto& before : sourcesBefore) {
    if (!before) continue;
    if (live && IniFile::Parse(*live).Content() == CarriedConfig(before, options.release).Content()) return;  // carried already
    for (const auto& source : model.Sources())
      if (CarriedConfig(source).Content() == CarriedConfig(before).Content()) return;
  }
  problems.push_back("the user's settings " + Show(userSettings) + " are lost: the next run would carry " +
                     Show(model.Sources()[0]) + " (kept copy: " + kKeptNames[static_cast<int>(model.kept)] + ")");
}

// --- Commands.

class Command {
 public:
  virtual ~Command() = default;
  // Whether the command makes sense on the machine the model describes; others are skipped.
  virtual bool Applies(const Model&) const { return true; }
  virtual void Run(Machine& machine, Model& model, Problems& problems) const = 0;
  virtual std::string Show() const = 0;
};
using CommandPtr = std::shared_ptr<const Command>;

void showValue(const CommandPtr& command, std::ostream& os) { os << command->Show(); }

// A run, and the check that fits how it may end.
void RunAndCheck(Machine& machine, Model& model, const RunOptions& options, bool mayFail, Problems& problems) {
  const bool blocked = !model.readOnlyEntries.empty() || options.heldOpen;
  model.setupRan = true;
  RunOutcome run;
  if (options.endAt) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const RunOutcome ended = RunSetup(machine.Folder(), options);
      _exit(ended.completed ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) problems.push_back("the setup process crashed");
    run.completed = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  } else {
    run = RunSetup(machine.Folder(), options);
  }
  if (run.refused) {
    problems.push_back("the run was refused: another setup seemed to run");
    return;
  }
  if (blocked && run.completed) problems.push_back("the run completed over a file it cannot replace");
  if (blocked && !run.completed && !options.endAt && run.errorReports.size() != 1)
    problems.push_back("not one error report");
  if (!mayFail && !blocked) return CheckCompleted(machine, model, options, run, problems);
  CheckInterrupted(machine, model, options, run, problems);
}

// The files a user may make read-only or a running product holds: the first entry, the main
// program (after the configuration file) and the last entry.
constexpr size_t kInUseEntries[] = {0, 3, 45};

std::string OfRelease(int release) { return release ? " (the newer setup.exe)" : ""; }

// A name in \Backup that another program holds open during a run (0: none).
// A scratch name is the other program's file, made when missing (and \Backup is there); the
// kept copy is held only when a run left one.
std::optional<Text> HeldName(Machine& machine, int held) {
  if (held == 0) return std::nullopt;
  if (held == 1) return machine.paths.keptFile;
  const Text path = machine.paths.backupFolder + u"\\" + FromUtf8(kScratchNames[held - 2]);
  if (machine.Look(machine.paths.backupFolder).kind == ItemKind::Folder && machine.Look(path).kind == ItemKind::Absent)
    machine.Write(path, "");
  return path;
}
constexpr int kHeldNames = 2 + static_cast<int>(std::size(kScratchNames));
std::string ShowHeld(int held) {
  return held == 0 ? "" : std::string(", another program holding ") + (held == 1 ? kKeptName : kScratchNames[held - 2]);
}

class Install : public Command {
 public:
  explicit Install(int release = 0) : release_(release) {}
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {std::nullopt, std::nullopt, 0, release_, std::nullopt}, false, problems);
  }
  std::string Show() const override { return "install" + OfRelease(release_); }

 private:
  int release_;
};

class InstallFailingAt : public Command {
 public:
  InstallFailingAt(uint64_t operation, int error, int release = 0, int held = 0)
      : operation_(operation), error_(error), release_(release), held_(held) {}
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model,
                {std::make_pair(operation_, kErrors[error_]), std::nullopt, 0, release_, HeldName(machine, held_)}, true,
                problems);
  }
  std::string Show() const override {
    return "install" + OfRelease(release_) + " with operation " + std::to_string(operation_) + " failing (error " +
           std::to_string(kErrors[error_]) + ")" + ShowHeld(held_);
  }
  static constexpr uint32_t kErrors[] = {kErrorAccessDenied, kErrorSharingViolation, kErrorDiskFull};

 private:
  uint64_t operation_;
  int error_;
  int release_;
  int held_;
};

class InstallEndedAt : public Command {
 public:
  explicit InstallEndedAt(uint64_t operation, int release = 0, int held = 0)
      : operation_(operation), release_(release), held_(held) {}
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {std::nullopt, std::nullopt, operation_, release_, HeldName(machine, held_)}, true, problems);
  }
  std::string Show() const override {
    return "install" + OfRelease(release_) + ", the process ending before operation " + std::to_string(operation_) +
           ShowHeld(held_);
  }

 private:
  uint64_t operation_;
  int release_;
  int held_;
};

class InstallWhileProductRuns : public Command {
 public:
  explicit InstallWhileProductRuns(int file, int release = 0) : entry_(kInUseEntries[file]), release_(release) {}
  bool Applies(const Model& model) const override { return model.installedOnce; }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {std::nullopt, Payload::Target(machine.paths, entry_), 0, release_, std::nullopt}, true,
                problems);
  }
  std::string Show() const override {
    return "install" + OfRelease(release_) + " while the product has " + ToUtf8(PayloadFileName(PayloadNames[entry_])) + " open";
  }

 private:
  size_t entry_;
  int release_;
};

class SecondSetupAtOnce : public Command {
 public:
  void Run(Machine& machine, Model&, Problems& problems) const override {
    SimWindows running(machine.Folder());
    const InstanceGuardResult guard = running.TakeInstanceGuard(kSetupGuardName);
    if (guard.outcome != InstanceGuardResult::Outcome::Taken) problems.push_back("the running setup could not take its guard");
    const auto before = machine.Snapshot();
    const RunOutcome run = RunSetup(machine.Folder());
    if (!run.refused || run.informationBoxes.size() != 1 || run.informationBoxes[0] != kAlreadyRunning)
      problems.push_back("a second setup was not refused with its message");
    if (machine.Snapshot() != before) problems.push_back("a refused second setup changed the machine");
  }
  std::string Show() const override { return "a second setup while one runs"; }
};

// The settings a user changes: the carried ones, and one that is not carried.
constexpr CarriedSetting kEditableSettings[] = {
    {"KestuMain", "Skin"},   {"KestuMain", "Alpha"},     {"KestuMain", "Sound"},        {"Health", "UpdateDay"},
    {"Health", "SpoorDay"},  {"KestuClean", "Mode"},     {"KestuClean", "UserDefinedDir"}, {"KestuSplitter", "Check"},
    {"KestuMain", "Check"},  {"KestuClean", "DelRecyble"}, {"KestuUpdate", "DownUrl1"},
};
constexpr const char* kValues[] = {"3", "7", "0", "200", "-1", "0x1F", "abc", "", "D:\\Temp Files"};
constexpr const char* kSections[] = {"KestuMain", "Health", "KestuClean", "KestuSplitter"};

// The user's program writes the file afresh with one setting changed.
class ChangeSetting : public Command {
 public:
  ChangeSetting(int setting, int value) : setting_(kEditableSettings[setting]), value_(kValues[value]) {}
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    IniFile file = IniFile::Parse(model.live.value_or(""));
    file.Get(setting_.section).Set(setting_.key, value_);
    model.live = file.Serialize();
    if (!machine.Write(machine.paths.configFile, *model.live)) problems.push_back("the user could not write " + ToUtf8(machine.paths.configFile));
  }
  std::string Show() const override {
    return std::string("set [") + setting_.section + "] " + setting_.key + "=" + value_;
  }

 private:
  CarriedSetting setting_;
  const char* value_;
};

// Settings the user had before any run of this setup (an earlier installation's file).
class EarlierSetting : public ChangeSetting {
 public:
  using ChangeSetting::ChangeSetting;
  bool Applies(const Model& model) const override { return !model.setupRan; }
};

class RemoveSection : public Command {
 public:
  explicit RemoveSection(int section) : section_(kSections[section]) {}
  bool Applies(const Model& model) const override { return model.live.has_value(); }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    IniFile file = IniFile::Parse(*model.live);
    file.sections.erase(std::remove_if(file.sections.begin(), file.sections.end(),
                                       [&](const IniSection& s) { return Lower(s.name) == Lower(section_); }),
                        file.sections.end());
    model.live = file.Serialize();
    if (!machine.Write(machine.paths.configFile, *model.live)) problems.push_back("the user could not write " + ToUtf8(machine.paths.configFile));
  }
  std::string Show() const override { return std::string("remove the section [") + section_ + "]"; }

 private:
  const char* section_;
};

constexpr const char16_t* kHistoryTexts[] = {u"2010-12-01 20:15", u"", u"2010-11-28"};

class ChangeHistory : public Command {
 public:
  ChangeHistory(bool lastUpdate, int text) : lastUpdate_(lastUpdate), text_(kHistoryTexts[text]) {}
  void Run(Machine& machine, Model& model, Problems&) const override {
    machine.SetHistory(lastUpdate_ ? u"LastUpdate" : u"LastTime", text_);
    (lastUpdate_ ? model.lastUpdate : model.lastTime) = Text(text_);
  }
  std::string Show() const override {
    return std::string(lastUpdate_ ? "LastUpdate" : "LastTime") + " := \"" + ToUtf8(Text(text_)) + "\"";
  }

 private:
  bool lastUpdate_;
  const char16_t* text_;
};

class DeleteConfig : public Command {
 public:
  bool Applies(const Model& model) const override { return model.live.has_value(); }
  void Run(Machine& machine, Model& model, Problems&) const override {
    machine.Delete(machine.paths.configFile);
    model.live.reset();
  }
  std::string Show() const override { return "delete KestuConfig.ini"; }
};

// Bytes of no configuration file: no '[' in them.
std::string OtherBytes(int seed) {
  std::string bytes;
  for (int i = 0; i < 40 + seed; ++i) bytes += static_cast<char>((i * 37 + seed * 11) % 90 + 160);
  return bytes;
}

// Empty, other bytes, or cut short (at a line's start, so that no header is cut).
class DamageConfig : public Command {
 public:
  DamageConfig(int how, int cut) : how_(how), cut_(cut) {}
  bool Applies(const Model& model) const override { return model.live.has_value(); }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    std::string bytes;
    if (how_ == 1) bytes = OtherBytes(cut_);
    if (how_ == 2) {
      const std::string& old = *model.live;
      size_t at = old.size() * static_cast<size_t>(cut_) / 10;
      at = at == 0 ? 0 : old.rfind('\n', at - 1);
      bytes = at == std::string::npos ? "" : old.substr(0, at + 1);
    }
    model.live = bytes;
    if (!machine.Write(machine.paths.configFile, bytes)) problems.push_back("the user could not write " + ToUtf8(machine.paths.configFile));
  }
  std::string Show() const override {
    const char* hows[] = {"empty", "other bytes", "cut short"};
    return std::string("damage KestuConfig.ini: ") + hows[how_] + (how_ == 2 ? " at " + std::to_string(cut_) + "/10" : "");
  }

 private:
  int how_;
  int cut_;
};

class MakeReadOnly : public Command {
 public:
  MakeReadOnly(int file, bool readOnly) : entry_(kInUseEntries[file]), readOnly_(readOnly) {}
  bool Applies(const Model& model) const override {
    return model.installedOnce && model.readOnlyEntries.count(entry_) != readOnly_;
  }
  void Run(Machine& machine, Model& model, Problems&) const override {
    machine.SetReadOnly(Payload::Target(machine.paths, entry_), readOnly_);
    if (readOnly_) model.readOnlyEntries.insert(entry_);
    else model.readOnlyEntries.erase(entry_);
  }
  std::string Show() const override {
    return "make " + ToUtf8(PayloadFileName(PayloadNames[entry_])) + (readOnly_ ? " read-only" : " writable");
  }

 private:
  size_t entry_;
  bool readOnly_;
};

bool BackupFolderThere(const Model& model) { return model.backupFolder; }

// Something planted where the kept copy goes.
class PlantKept : public Command {
 public:
  PlantKept(int how, int seed) : how_(static_cast<KeptKind>(how)), seed_(seed) {}
  bool Applies(const Model& model) const override {
    if (!BackupFolderThere(model)) return false;
    if (how_ == KeptKind::Folder) return model.kept == KeptKind::None;
    if (how_ == KeptKind::CutShort) return model.kept == KeptKind::Setup && !model.keptReadOnly;
    return model.kept != KeptKind::Folder && !model.keptReadOnly;
  }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    if (how_ == KeptKind::Folder) {
      machine.MakeFolder(machine.paths.keptFile);
      model.keptBytes.clear();
    } else {
      if (how_ == KeptKind::Empty) model.keptBytes.clear();
      if (how_ == KeptKind::OtherBytes) model.keptBytes = OtherBytes(seed_);
      if (how_ == KeptKind::CutShort) {
        const std::string now = machine.Bytes(machine.paths.keptFile).value_or("");
        model.keptBytes = now.substr(0, now.size() * static_cast<size_t>(seed_ % 9 + 1) / 10);
      }
      if (!machine.Write(machine.paths.keptFile, model.keptBytes)) problems.push_back("the user could not write " + ToUtf8(machine.paths.keptFile));
    }
    model.kept = how_;
  }
  std::string Show() const override {
    return std::string("plant KestuConfig.kept.ini: ") + kKeptNames[static_cast<int>(how_)];
  }

 private:
  KeptKind how_;
  int seed_;
};

class KeptReadOnly : public Command {
 public:
  bool Applies(const Model& model) const override { return BackupFolderThere(model) && model.kept == KeptKind::Setup; }
  void Run(Machine& machine, Model& model, Problems&) const override {
    machine.SetReadOnly(machine.paths.keptFile, true);
    model.keptReadOnly = true;
  }
  std::string Show() const override { return "make KestuConfig.kept.ini read-only"; }
};

enum class Planted { File, ReadOnlyFile, Folder, EmptyFolder };
constexpr const char* kPlantedForms[] = {"a file", "a read-only file", "a folder with a file in it", "an empty folder"};

// Something planted under one of the other names a run uses in \Backup, in place of what is there.
class PlantScratch : public Command {
 public:
  PlantScratch(int name, int form) : name_(kScratchNames[name]), form_(static_cast<Planted>(form)) {}
  bool Applies(const Model& model) const override { return BackupFolderThere(model); }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    const Text path = machine.paths.backupFolder + u"\\" + FromUtf8(name_);
    machine.RemoveTree(path);
    bool made = true;
    if (form_ == Planted::Folder || form_ == Planted::EmptyFolder) {
      machine.MakeFolder(path);
      if (form_ == Planted::Folder) made = machine.Write(path + u"\\inside.txt", "x");
    } else {
      made = machine.Write(path, "[KestuMain]\r\nSki");
      if (form_ == Planted::ReadOnlyFile) machine.SetReadOnly(path, true);
    }
    if (!made) problems.push_back("the user could not plant " + std::string(name_));
    model.others.insert(name_);
  }
  std::string Show() const override { return std::string("leave ") + kPlantedForms[static_cast<int>(form_)] + " named " + name_; }

 private:
  const char* name_;
  Planted form_;
};

// Many copies set aside by earlier runs: KestuConfig.kept.damaged, .damaged.2, ... .damaged.N.
class PlantLeftovers : public Command {
 public:
  explicit PlantLeftovers(int count) : count_(count) {}
  bool Applies(const Model& model) const override { return BackupFolderThere(model); }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    for (int n = 1; n <= count_; ++n) {
      const std::string name = std::string(kSetAsideName) + (n == 1 ? "" : "." + std::to_string(n));
      machine.RemoveTree(machine.paths.backupFolder + u"\\" + FromUtf8(name));
      if (!machine.Write(machine.paths.backupFolder + u"\\" + FromUtf8(name), "set aside " + std::to_string(n)))
        problems.push_back("the user could not plant " + name);
      model.others.insert(name);
    }
  }
  std::string Show() const override { return "leave " + std::to_string(count_) + " copies set aside by earlier runs"; }

 private:
  int count_;
};

// The product, started between runs, rewrites its own file: a default changed, a key added.
class ProductRewrites : public Command {
 public:
  explicit ProductRewrites(int how) : how_(how) {}
  bool Applies(const Model& model) const override { return model.installedOnce && model.live.has_value(); }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    IniFile file = IniFile::Parse(*model.live);
    if (how_ == 0) file.Get("KestuMain").Set("First", "0");
    else file.Get("KestuMain").Set("LastRunVersion", "1.2.3.1206");
    model.live = file.Serialize();
    if (!machine.Write(machine.paths.configFile, *model.live)) problems.push_back("the product could not write its file");
  }
  std::string Show() const override {
    return how_ == 0 ? "the product sets [KestuMain] First=0" : "the product adds [KestuMain] LastRunVersion";
  }

 private:
  int how_;
};

// The user replaces the Backup folder (and what it holds) by a file of that name, or removes it.
class BackupAsFile : public Command {
 public:
  explicit BackupAsFile(bool plant) : plant_(plant) {}
  bool Applies(const Model& model) const override { return model.backupIsFile != plant_; }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    machine.RemoveTree(machine.paths.backupFolder);
    if (plant_ && !machine.Write(machine.paths.backupFolder, "not a folder")) problems.push_back("the user could not make the file Backup");
    model.backupIsFile = plant_;
    model.backupFolder = false;
    model.kept = KeptKind::None;
    model.keptReadOnly = false;
    model.others.clear();
  }
  std::string Show() const override { return plant_ ? "a FILE named Backup in the install folder" : "remove the file Backup"; }

 private:
  bool plant_;
};

// --- Generation: each command with its weight; families name the commands a test uses.

enum Family : unsigned {
  kRuns = 1,              // installs, and a second setup at once
  kUser = 1 << 1,         // settings, history values, the configuration file deleted or damaged
  kBlocked = 1 << 2,      // files in use or read-only: runs fail at an entry
  kFaults = 1 << 3,       // an operation failing, the process ending
  kKeptEmpty = 1 << 4,    // planted where a run keeps its copy of the settings:
  kKeptOtherBytes = 1 << 5,
  kKeptFolder = 1 << 6,
  kTemporaryLeft = 1 << 7,      // its temporary copy,
  kTemporaryReadOnly = 1 << 8,  // a read-only one,
  kBackupFile = 1 << 9,         // a file in place of the Backup folder
  kKeptReadOnly = 1 << 10,      // the kept copy of an interrupted run made read-only,
  kKeptCut = 1 << 11,           // or cut short
  kNewerSetup = 1 << 12,        // runs of a newer setup.exe too
  kProductWrites = 1 << 13,     // the product rewriting its own file between runs
  kScratch = 1 << 14,           // every other name a run uses in \Backup planted, or held during a run
  kLeftovers = 1 << 15,         // many copies set aside by earlier runs
  kEarlierSettings = 1 << 16,   // settings changed before the first run only
  kAll = (1 << 17) - 1,
};

template <typename T, typename... Gens>
rc::Gen<CommandPtr> Make(Gens... gens) {
  return rc::gen::map(rc::gen::tuple(gens...), [](const auto& args) {
    return std::apply([](auto... a) { return CommandPtr(std::make_shared<const T>(a...)); }, args);
  });
}
template <typename T>
rc::Gen<CommandPtr> Make() {
  return rc::gen::just(CommandPtr(std::make_shared<const T>()));
}

rc::Gen<int> Index(size_t count) { return rc::gen::inRange(0, static_cast<int>(count)); }

rc::Gen<uint64_t> FaultPoint() {
  const RunOperations& run = OperationsOfARun();
  // A quarter among the first operations (the capture and the first entries), half in the
  // settings' writing back, where a cut-short write matters most.
  return rc::gen::weightedOneOf<uint64_t>({{1, rc::gen::inRange<uint64_t>(1, 60)},
                                           {2, rc::gen::inRange<uint64_t>(run.restoreBegin, run.restoreEnd + 1)},
                                           {1, rc::gen::inRange<uint64_t>(1, run.all + 1)}});
}

rc::Gen<std::vector<CommandPtr>> Sequences(unsigned families) {
  // The release of each run and the name held during a failing one, where the families draw them.
  const rc::Gen<int> release = families & kNewerSetup ? Index(kReleases) : rc::gen::just(0);
  const rc::Gen<int> held = families & kScratch ? Index(kHeldNames) : rc::gen::just(0);
  std::vector<std::pair<std::size_t, rc::Gen<CommandPtr>>> table;
  auto add = [&](unsigned family, std::size_t weight, rc::Gen<CommandPtr> gen) {
    if (families & family) table.emplace_back(weight, std::move(gen));
  };
  add(kRuns, 8, Make<Install>(release));
  add(kRuns, 1, Make<SecondSetupAtOnce>());
  add(kProductWrites, 2, Make<ProductRewrites>(Index(2)));
  add(kUser, 6, Make<ChangeSetting>(Index(std::size(kEditableSettings)), Index(std::size(kValues))));
  add(kEarlierSettings, 6, Make<EarlierSetting>(Index(std::size(kEditableSettings)), Index(std::size(kValues))));
  add(kUser, 1, Make<RemoveSection>(Index(std::size(kSections))));
  add(kUser, 1, Make<ChangeHistory>(rc::gen::arbitrary<bool>(), Index(std::size(kHistoryTexts))));
  add(kUser, 2, Make<DeleteConfig>());
  add(kUser, 1, Make<DamageConfig>(Index(3), rc::gen::inRange(1, 10)));
  add(kFaults, 2, Make<InstallFailingAt>(FaultPoint(), Index(std::size(InstallFailingAt::kErrors)), release, held));
  add(kFaults, 2, Make<InstallEndedAt>(FaultPoint(), release, held));
  add(kBlocked, 2, Make<InstallWhileProductRuns>(Index(std::size(kInUseEntries)), release));
  add(kBlocked, 2, Make<MakeReadOnly>(Index(std::size(kInUseEntries)), rc::gen::just(true)));
  add(kBlocked, 2, Make<MakeReadOnly>(Index(std::size(kInUseEntries)), rc::gen::just(false)));
  add(kKeptEmpty, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::Empty)), rc::gen::just(0)));
  add(kKeptOtherBytes, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::OtherBytes)), rc::gen::inRange(0, 20)));
  add(kKeptFolder, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::Folder)), rc::gen::just(0)));
  add(kTemporaryLeft, 1, Make<PlantScratch>(rc::gen::just(0), rc::gen::just(static_cast<int>(Planted::File))));
  add(kTemporaryReadOnly, 1, Make<PlantScratch>(rc::gen::just(0), rc::gen::just(static_cast<int>(Planted::ReadOnlyFile))));
  add(kBackupFile, 1, Make<BackupAsFile>(rc::gen::arbitrary<bool>()));
  add(kKeptReadOnly, 1, Make<KeptReadOnly>());
  add(kKeptCut, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::CutShort)), rc::gen::inRange(0, 20)));
  add(kScratch, 2, Make<PlantScratch>(Index(std::size(kScratchNames)), Index(std::size(kPlantedForms))));
  add(kLeftovers, 1, Make<PlantLeftovers>(rc::gen::element(1, 2, 100)));
  // Each command's place repeated by its weight: shrinking goes towards the first ones.
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < table.size(); ++i) places.insert(places.end(), table[i].first, i);
  // Drawn at full size: RapidCheck scales a range by the size, which here is the sequence's
  // length (at most 20), and would leave most commands and their arguments unseen.
  auto command = rc::gen::resize(
      100, rc::gen::mapcat(rc::gen::elementOf(places), [table](std::size_t i) { return table[i].second; }));
  return rc::gen::container<std::vector<CommandPtr>>(command);
}

// Runs one sequence on a fresh machine; the first problem fails it, with the steps taken.
void RunSequence(const TestedMachine& kind, const std::vector<CommandPtr>& commands) {
  Machine machine(kind);
  Model model;
  std::string steps = std::string("  on ") + kind.name + "\n";
  int step = 0;
  for (const CommandPtr& command : commands) {
    if (!command->Applies(model)) continue;
    Problems problems;
    command->Run(machine, model, problems);
    steps += "  " + std::to_string(++step) + ". " + command->Show() + "\n";
    if (!problems.empty()) {
      std::string text = "after step " + std::to_string(step) + ":\n" + steps;
      for (const std::string& problem : problems) text += "  ! " + problem + "\n";
      RC_FAIL(text);
    }
  }
}

// --- Running the property: a fixed seed and count, overridable from the environment.

struct Budget {
  uint64_t seed;
  int sequences;
  int maxLength;
};

Budget FromEnvironment(Budget budget) {
  if (const char* runs = std::getenv("KESTU_SEQUENCE_RUNS")) budget.sequences = std::atoi(runs);
  if (const char* seed = std::getenv("KESTU_SEQUENCE_SEED")) budget.seed = std::strtoull(seed, nullptr, 10);
  return budget;
}

void CheckSequences(unsigned families, Budget budget) {
  budget = FromEnvironment(budget);
  rc::detail::TestParams params;
  params.seed = budget.seed;
  params.maxSuccess = budget.sequences;
  params.maxSize = budget.maxLength;
  const auto info = ::testing::UnitTest::GetInstance()->current_test_info();
  rc::detail::TestMetadata metadata;
  metadata.id = std::string(info->test_suite_name()) + "/" + info->name();
  metadata.description = info->name();
  const auto started = std::chrono::steady_clock::now();
  const auto result = rc::detail::checkProperty(
      rc::detail::toProperty([families] {
        const TestedMachine& kind = **rc::gen::element(&kWindows7x86, &kWindows7x64);
        RunSequence(kind, *Sequences(families));
      }),
      metadata, params);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: %d sequences from seed %llu, %.1f s\n", metadata.id.c_str(), budget.sequences,
              static_cast<unsigned long long>(budget.seed), seconds);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream message;
    rc::detail::printResultMessage(result, message);
    FAIL() << message.str();
  }
}

constexpr Budget kDefault{20261216, 25, 20};

// Each test a family of commands, so that each kind of trouble is met on its own.
struct SequenceFamily {
  const char* name;
  unsigned families;
  int sequences = kDefault.sequences;
};

void PrintTo(const SequenceFamily& family, std::ostream* os) { *os << family.name; }

class RunSequences : public ::testing::TestWithParam<SequenceFamily> {};

TEST_P(RunSequences, KeepTheUsersNewestSettings) {
  CheckSequences(GetParam().families, {kDefault.seed, GetParam().sequences, kDefault.maxLength});
}

INSTANTIATE_TEST_SUITE_P(
    Families, RunSequences,
    ::testing::Values(
        // Runs that fail at an entry (a file in use or read-only), at any operation, or are ended.
        SequenceFamily{"InterruptedRuns", kRuns | kUser | kBlocked | kFaults},
        // Things where a run keeps its copy of the settings, or in place of its folder.
        SequenceFamily{"EmptyKeptCopy", kRuns | kUser | kKeptEmpty},
        SequenceFamily{"KeptCopyOfOtherBytes", kRuns | kUser | kKeptOtherBytes},
        SequenceFamily{"FolderForTheKeptCopy", kRuns | kUser | kKeptFolder},
        SequenceFamily{"TemporaryCopyLeft", kRuns | kUser | kTemporaryLeft},
        SequenceFamily{"ReadOnlyTemporaryCopyLeft", kRuns | kUser | kTemporaryReadOnly},
        SequenceFamily{"FileNamedBackup", kRuns | kUser | kBackupFile},
        // The copy an interrupted run kept, made read-only or cut short before the next run.
        SequenceFamily{"ReadOnlyKeptCopy", kRuns | kBlocked | kKeptReadOnly},
        SequenceFamily{"KeptCopyCutShort", kRuns | kBlocked | kKeptCut},
        // A newer setup.exe, whose default configuration file differs, after an interrupted run;
        // the product rewriting its own file between runs; every other name a run uses in
        // \Backup planted or held open (with the settings an earlier installation left, and a
        // write of them failing or ended). Each needs a few commands in a row: more sequences.
        SequenceFamily{"NewerSetupAfterAnInterruptedRun", kRuns | kUser | kBlocked | kNewerSetup, 100},
        SequenceFamily{"TheProductRewritingItsFile", kRuns | kEarlierSettings | kBlocked | kFaults | kProductWrites, 200},
        SequenceFamily{"ScratchNamesPlantedOrHeld", kRuns | kEarlierSettings | kFaults | kScratch, 250},
        // Many set-aside copies, and more kept copies that are not whole.
        SequenceFamily{"ManyLeftovers", kRuns | kUser | kKeptEmpty | kKeptOtherBytes | kKeptFolder | kKeptCut | kLeftovers}),
    [](const ::testing::TestParamInfo<SequenceFamily>& info) { return info.param.name; });

// Every command together, more and longer sequences: labelled slow, outside the default host run.
TEST(RunSequencesSlow, AnySequence) { CheckSequences(kAll, {kDefault.seed + 1, 300, 60}); }

}  // namespace
}  // namespace kestu
