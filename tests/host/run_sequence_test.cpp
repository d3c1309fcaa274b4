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
// The carry-over the model encodes: the newest settings the user wrote win. The copy that a
// run keeps aside at capture (\Backup\KestuConfig.kept.ini) stands in for the live file only
// when a run of ours replaced it: the live file is missing, or byte for byte the payload's
// default file or a prefix of it. A kept copy that setup did not make whole (empty, other
// bytes, a folder, cut short) is set aside with an information box and the live file used.
// A file named Backup does not stop a run. A completed run leaves no kept copy and no
// temporary copy, unless it could not remove one and said so.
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
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/StandInPayload.h"
#include "tests/harness/StoredValues.h"
#include "wizard/ScriptedUi.h"
#include "wizard/WindowModel.h"
#include "wizard/Wizard.h"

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

class Payload {
 public:
  Payload() {
    for (TextView entry : PayloadNames) {
      contents_.push_back(StandInContent(entry));
      records_.push_back(RecordBytesOf(contents_.back()));
    }
  }
  void AddTo(SimWindows& sim) const {
    for (size_t i = 0; i < PayloadNames.size(); ++i) AddPayloadRecord(sim, PayloadNames[i], records_[i]);
  }
  const std::string& Content(size_t entry) const { return contents_[entry]; }
  const std::string& DefaultConfig() const { return contents_[kConfigEntry]; }
  static Text Target(const InstallPaths& paths, size_t entry) {
    return paths.installDir + PayloadFolder(PayloadNames[entry]) + PayloadFileName(PayloadNames[entry]);
  }
  static constexpr size_t kConfigEntry = 2;

 private:
  std::vector<std::string> contents_;
  std::vector<std::vector<uint8_t>> records_;
};

const Payload& ThePayload() {
  static const Payload payload;
  return payload;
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

// The configuration file a completed run leaves when it captured `source` (nothing: no
// configuration file at capture): the default file with the carried values in it.
IniFile CarriedConfig(const std::optional<std::string>& source) {
  IniFile result = IniFile::Parse(ThePayload().DefaultConfig());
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

struct Model {
  bool installedOnce = false;      // a run completed: the product's files are there
  std::optional<std::string> live;  // KestuConfig.ini
  KeptKind kept = KeptKind::None;
  std::string keptBytes;            // Setup: the settings it holds; planted kinds: its bytes
  bool keptReadOnly = false;
  bool temporaryLeft = false;        // \Backup\KestuConfig.kept.tmp
  bool temporaryReadOnly = false;
  bool backupIsFile = false;
  bool backupFolder = false;  // \Backup is there as a folder (a run that failed may not make it)
  std::set<size_t> readOnlyEntries;
  std::optional<Text> lastTime, lastUpdate;

  bool LiveIsOurs() const {
    const std::string& standard = ThePayload().DefaultConfig();
    return !live || (live->size() <= standard.size() && standard.compare(0, live->size(), *live) == 0);
  }
  // What a completed run may capture: the kept copy where a run of ours replaced the live
  // file, else the live file. A cut default file with no kept copy may be taken or not.
  std::vector<std::optional<std::string>> Sources() const {
    if (kept == KeptKind::Setup && !backupIsFile && LiveIsOurs()) return {keptBytes};
    if (live && LiveIsOurs() && *live != ThePayload().DefaultConfig()) return {live, std::nullopt};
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
};

struct RunOutcome {
  bool refused = false;   // another setup was running
  bool completed = false;
  bool faultStruck = false;
  std::vector<Text> errorReports;
  std::vector<Text> informationBoxes;  // from the wizard or the system's message box
  bool finishShown = false;
};

constexpr int kEndedCode = 42;

// Starts the setup as setup.exe starts (the guard first), goes to the folder page and clicks
// Next there; the options take effect during that click only.
RunOutcome RunSetup(const std::string& folder, const RunOptions& options = {}) {
  RunOutcome outcome;
  SimWindows sim(folder);
  ThePayload().AddTo(sim);
  const std::unique_ptr<InstanceGuard> guard = TakeSetupGuard(sim);
  if (!guard) {
    outcome.refused = true;
    for (const MessageBoxCall& box : sim.MessageBoxes()) outcome.informationBoxes.push_back(box.text);
    return outcome;
  }
  WindowModel window;
  ScriptedUi ui;
  InstallForm form(sim, window, ui);
  RunHandler(ui, [&] { form.FormCreate(); });
  RunHandler(ui, [&] { form.NextStepBtnClick(); });
  RunHandler(ui, [&] { form.NextStepBtnClick(); });
  if (options.heldOpen) sim.HoldOpen(*options.heldOpen);
  sim.ResetOperationCount();
  if (options.fault) sim.SetFaultPlan(options.fault->first, options.fault->second);
  if (options.endAt)
    sim.SetOperationHook([end = options.endAt](uint64_t operation) {
      if (operation == end) _exit(kEndedCode);
    });
  const bool handled = RunHandler(ui, [&] { form.NextStepBtnClick(); });
  sim.SetOperationHook(nullptr);
  sim.ReleaseAll();
  outcome.faultStruck = sim.FaultFired();
  outcome.finishShown = window.ActivePage() == Page::Over;
  // A failing look at the install folder refuses it: the folder page stays, nothing installed.
  outcome.completed = handled && outcome.finishShown;
  for (const ScriptedUi::Box& box : ui.Boxes()) {
    if (box.kind == ScriptedUi::BoxKind::ErrorReport) outcome.errorReports.push_back(box.text);
    if (box.kind == ScriptedUi::BoxKind::Information) outcome.informationBoxes.push_back(box.text);
  }
  for (const MessageBoxCall& box : sim.MessageBoxes()) outcome.informationBoxes.push_back(box.text);
  return outcome;
}

// How many counted operations a clean reinstall makes: the range of the fault points.
uint64_t OperationsOfARun() {
  static const uint64_t count = [] {
    HostTempFolder folder("kestu-sequence-count");
    MakeMachine(folder.Path(), kWindows7x86);
    RunSetup(folder.Path());
    SimWindows sim(folder.Path());
    ThePayload().AddTo(sim);
    WindowModel window;
    ScriptedUi ui;
    InstallForm form(sim, window, ui);
    form.FormCreate();
    form.NextStepBtnClick();
    form.NextStepBtnClick();
    sim.ResetOperationCount();
    form.NextStepBtnClick();
    return sim.OperationCount();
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
    const FileHandle file = sim.CreateFile(path, FileOpen::CreateAlways);
    if (file == kInvalidFile) return false;
    uint32_t written = 0;
    const bool ok = bytes.empty() || sim.WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    sim.CloseHandle(file);
    return ok;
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
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path())) {
      const std::string name = fs::relative(entry.path(), folder_.Path()).string();
      files[name] = entry.is_regular_file() ? ReadHostBytes(entry.path()) : "(folder)";
    }
    return files;
  }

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

// After a completed run: everything as a clean install from the model's settings leaves it.
void CheckCompleted(Machine& machine, Model& model, const RunOutcome& run, Problems& problems) {
  if (!run.completed || !run.finishShown) {
    problems.push_back("the run did not complete: " + (run.errorReports.empty() ? std::string("no finish page")
                                                                                   : ToUtf8(run.errorReports[0])));
    return;
  }
  for (size_t i = 0; i < PayloadNames.size(); ++i) {
    if (i == Payload::kConfigEntry) continue;
    const Item item = machine.Look(Payload::Target(machine.paths, i));
    if (item.kind != ItemKind::File || item.bytes != ThePayload().Content(i))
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
    if (config && IniFile::Parse(*config).Content() == CarriedConfig(source).Content() && lastTime == time &&
        lastUpdate == update)
      matched = true;
  }
  if (!matched)
    problems.push_back("settings " + Show(config) + " LastTime=" + ToUtf8(lastTime.value_or(u"(none)")) +
                       " LastUpdate=" + ToUtf8(lastUpdate.value_or(u"(none)")) + "; expected " +
                       Show(CarriedConfig(sources[0]).Serialize()) + " from " + Show(sources[0]) + " LastTime=" +
                       ToUtf8(ExpectedHistory(model, sources[0].has_value()).first));
  // The backup folder: nothing of the carry-over left, unless the run said it could not remove it.
  const bool told = !run.informationBoxes.empty();
  const Item backup = machine.Look(machine.paths.backupFolder);
  const Item kept = machine.Look(machine.paths.keptFile);
  const Item temporary = machine.Look(machine.paths.keptTemporary);
  if (model.backupIsFile) {
    if (backup.kind != ItemKind::File) problems.push_back("the file named Backup is gone");
  } else {
    if (backup.kind != ItemKind::Folder) problems.push_back("no Backup folder");
    if (kept.kind != ItemKind::Absent && !told) problems.push_back("a kept copy is left, and nothing said so");
    if (temporary.kind != ItemKind::Absent && !told) problems.push_back("KestuConfig.kept.tmp is left, and nothing said so");
  }
  if (model.ExpectsSetAside()) {
    const std::string planted = kKeptNames[static_cast<int>(model.kept)];
    if (machine.BackupEntries().size() <= size_t{kept.kind != ItemKind::Absent} + size_t{temporary.kind != ItemKind::Absent})
      problems.push_back("the kept copy not made by setup (" + planted + ") was not set aside beside it");
    else if (!told)
      problems.push_back("the kept copy not made by setup (" + planted + ") was set aside without a word");
  }
  if (!model.ExpectsSetAside() && told && kept.kind == ItemKind::Absent && temporary.kind == ItemKind::Absent)
    problems.push_back("an information box: " + ToUtf8(run.informationBoxes[0]));
  CheckLinks(machine, problems);
  CheckRegistry(machine, problems);

  model.installedOnce = true;
  model.backupFolder = backup.kind == ItemKind::Folder;
  model.live = config;
  model.lastTime = lastTime;
  model.lastUpdate = lastUpdate;
  model.kept = kept.kind == ItemKind::File ? KeptKind::Setup : KeptKind::None;
  if (model.kept == KeptKind::Setup && sources[0]) model.keptBytes = *sources[0];
  model.keptReadOnly = kept.readOnly;
  model.temporaryLeft = temporary.kind != ItemKind::Absent;
  model.temporaryReadOnly = temporary.readOnly;
}

// The live file is one that a run of ours may leave from `before`: as it was, the default file
// or a prefix of it (replaced or being replaced), or the default file with some of the carried
// values written (a restore cut short).
bool LiveAllowed(const std::optional<std::string>& after, const std::optional<std::string>& before,
                 const std::vector<std::optional<std::string>>& sources) {
  if (after == before) return true;
  if (!after) return false;
  Model probe;
  probe.live = after;
  if (probe.LiveIsOurs()) return true;
  const auto standard = CarriedConfig(std::nullopt).Content();
  for (const auto& source : sources) {
    const auto carried = CarriedConfig(source).Content();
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
void CheckInterrupted(Machine& machine, Model& model, const RunOutcome& run, Problems& problems) {
  const auto sourcesBefore = model.Sources();
  const std::optional<std::string> live = machine.Bytes(machine.paths.configFile);
  if (!LiveAllowed(live, model.live, sourcesBefore))
    problems.push_back("KestuConfig.ini holds what no run writes: " + Show(live));

  for (auto [name, before] : {std::pair<TextView, std::optional<Text>*>{u"LastTime", &model.lastTime},
                              std::pair<TextView, std::optional<Text>*>{u"LastUpdate", &model.lastUpdate}}) {
    const std::optional<Text> after = machine.History(name);
    const bool allowed = *before ? after == *before
                                 : (!after || after->empty() || *after == kFirstUseLastTime || *after == kFirstUseLastUpdate);
    if (!allowed) problems.push_back("the history value " + ToUtf8(Text(name)) + " changed to " + ToUtf8(after.value_or(u"(none)")));
    *before = after;
  }

  model.backupFolder = machine.Look(machine.paths.backupFolder).kind == ItemKind::Folder;
  const Item kept = machine.Look(machine.paths.keptFile);
  const Item temporary = machine.Look(machine.paths.keptTemporary);
  const bool keptUnchanged = kept.kind == ItemKind::File && model.kept != KeptKind::Setup && model.kept != KeptKind::None &&
                             model.kept != KeptKind::Folder && kept.bytes == model.keptBytes;
  if (kept.kind == ItemKind::Absent) {
    model.kept = KeptKind::None;
  } else if (kept.kind == ItemKind::Folder) {
    if (model.kept != KeptKind::Folder) problems.push_back("a folder stands where the kept copy goes");
  } else if (!keptUnchanged) {
    // A copy the run kept of what it captured.
    if (!sourcesBefore[0]) problems.push_back("a kept copy appeared with nothing to keep");
    if (model.kept != KeptKind::Setup || model.keptBytes != sourcesBefore[0].value_or(""))
      model.keptBytes = sourcesBefore[0].value_or("");
    model.kept = KeptKind::Setup;
  }
  model.keptReadOnly = kept.readOnly;
  model.temporaryLeft = temporary.kind != ItemKind::Absent;
  model.temporaryReadOnly = temporary.readOnly;

  const std::optional<std::string> userSettings = sourcesBefore[0];
  const std::optional<std::string> liveBefore = model.live;
  model.live = live;
  if (run.completed) model.installedOnce = true;
  // Nothing of the user's lost: what the next completed run carries is what it would have
  // carried before this run. (Without a Backup folder no copy can be kept.)
  if (!userSettings || model.backupIsFile) return;
  const auto wanted = CarriedConfig(userSettings).Content();
  if (live && IniFile::Parse(*live).Content() == wanted) return;  // carried already
  for (const auto& source : model.Sources())
    if (CarriedConfig(source).Content() == wanted) return;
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
  if (!mayFail && !blocked) return CheckCompleted(machine, model, run, problems);
  CheckInterrupted(machine, model, run, problems);
}

// The files a user may make read-only or a running product holds: the first entry, the main
// program (after the configuration file) and the last entry.
constexpr size_t kInUseEntries[] = {0, 3, 45};

class Install : public Command {
 public:
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {}, false, problems);
  }
  std::string Show() const override { return "install"; }
};

class InstallFailingAt : public Command {
 public:
  InstallFailingAt(uint64_t operation, int error) : operation_(operation), error_(error) {}
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {std::make_pair(operation_, kErrors[error_]), std::nullopt, 0}, true, problems);
  }
  std::string Show() const override {
    return "install with operation " + std::to_string(operation_) + " failing (error " + std::to_string(kErrors[error_]) + ")";
  }
  static constexpr uint32_t kErrors[] = {kErrorAccessDenied, kErrorSharingViolation, kErrorDiskFull};

 private:
  uint64_t operation_;
  int error_;
};

class InstallEndedAt : public Command {
 public:
  explicit InstallEndedAt(uint64_t operation) : operation_(operation) {}
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {std::nullopt, std::nullopt, operation_}, true, problems);
  }
  std::string Show() const override { return "install, the process ending before operation " + std::to_string(operation_); }

 private:
  uint64_t operation_;
};

class InstallWhileProductRuns : public Command {
 public:
  explicit InstallWhileProductRuns(int file) : entry_(kInUseEntries[file]) {}
  bool Applies(const Model& model) const override { return model.installedOnce; }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    RunAndCheck(machine, model, {std::nullopt, Payload::Target(machine.paths, entry_), 0}, true, problems);
  }
  std::string Show() const override { return "install while the product has " + ToUtf8(PayloadFileName(PayloadNames[entry_])) + " open"; }

 private:
  size_t entry_;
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

class PlantKeptTemporary : public Command {
 public:
  explicit PlantKeptTemporary(bool readOnly) : readOnly_(readOnly) {}
  bool Applies(const Model& model) const override { return BackupFolderThere(model) && !model.temporaryReadOnly; }
  void Run(Machine& machine, Model& model, Problems& problems) const override {
    if (!machine.Write(machine.paths.keptTemporary, "[KestuMain]\r\nSki")) problems.push_back("the user could not write " + ToUtf8(machine.paths.keptTemporary));
    if (readOnly_) machine.SetReadOnly(machine.paths.keptTemporary, true);
    model.temporaryLeft = true;
    model.temporaryReadOnly = readOnly_;
  }
  std::string Show() const override { return std::string("leave a ") + (readOnly_ ? "read-only " : "") + "KestuConfig.kept.tmp"; }

 private:
  bool readOnly_;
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
    model.keptReadOnly = model.temporaryLeft = model.temporaryReadOnly = false;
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
  kAll = (1 << 12) - 1,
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
  const uint64_t all = OperationsOfARun();
  // Half of them among the first operations: the capture and the first entries.
  return rc::gen::weightedOneOf<uint64_t>({{1, rc::gen::inRange<uint64_t>(1, 60)},
                                           {1, rc::gen::inRange<uint64_t>(1, all + 1)}});
}

rc::Gen<std::vector<CommandPtr>> Sequences(unsigned families) {
  std::vector<std::pair<std::size_t, rc::Gen<CommandPtr>>> table;
  auto add = [&](unsigned family, std::size_t weight, rc::Gen<CommandPtr> gen) {
    if (families & family) table.emplace_back(weight, std::move(gen));
  };
  add(kRuns, 8, Make<Install>());
  add(kRuns, 1, Make<SecondSetupAtOnce>());
  add(kUser, 6, Make<ChangeSetting>(Index(std::size(kEditableSettings)), Index(std::size(kValues))));
  add(kUser, 1, Make<RemoveSection>(Index(std::size(kSections))));
  add(kUser, 1, Make<ChangeHistory>(rc::gen::arbitrary<bool>(), Index(std::size(kHistoryTexts))));
  add(kUser, 2, Make<DeleteConfig>());
  add(kUser, 1, Make<DamageConfig>(Index(3), rc::gen::inRange(1, 10)));
  add(kFaults, 2, Make<InstallFailingAt>(FaultPoint(), Index(std::size(InstallFailingAt::kErrors))));
  add(kFaults, 2, Make<InstallEndedAt>(FaultPoint()));
  add(kBlocked, 2, Make<InstallWhileProductRuns>(Index(std::size(kInUseEntries))));
  add(kBlocked, 2, Make<MakeReadOnly>(Index(std::size(kInUseEntries)), rc::gen::just(true)));
  add(kBlocked, 2, Make<MakeReadOnly>(Index(std::size(kInUseEntries)), rc::gen::just(false)));
  add(kKeptEmpty, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::Empty)), rc::gen::just(0)));
  add(kKeptOtherBytes, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::OtherBytes)), rc::gen::inRange(0, 20)));
  add(kKeptFolder, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::Folder)), rc::gen::just(0)));
  add(kTemporaryLeft, 1, Make<PlantKeptTemporary>(rc::gen::just(false)));
  add(kTemporaryReadOnly, 1, Make<PlantKeptTemporary>(rc::gen::just(true)));
  add(kBackupFile, 1, Make<BackupAsFile>(rc::gen::arbitrary<bool>()));
  add(kKeptReadOnly, 1, Make<KeptReadOnly>());
  add(kKeptCut, 1, Make<PlantKept>(rc::gen::just(static_cast<int>(KeptKind::CutShort)), rc::gen::inRange(0, 20)));
  // Each command's place repeated by its weight: shrinking goes towards the first ones.
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < table.size(); ++i) places.insert(places.end(), table[i].first, i);
  auto command = rc::gen::mapcat(rc::gen::elementOf(places), [table](std::size_t i) { return table[i].second; });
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
};

void PrintTo(const SequenceFamily& family, std::ostream* os) { *os << family.name; }

class RunSequences : public ::testing::TestWithParam<SequenceFamily> {};

TEST_P(RunSequences, KeepTheUsersNewestSettings) { CheckSequences(GetParam().families, kDefault); }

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
        SequenceFamily{"KeptCopyCutShort", kRuns | kBlocked | kKeptCut}),
    [](const ::testing::TestParamInfo<SequenceFamily>& info) { return info.param.name; });

// Every command together, more and longer sequences: labelled slow, outside the default host run.
TEST(RunSequencesSlow, AnySequence) { CheckSequences(kAll, {kDefault.seed + 1, 300, 60}); }

}  // namespace
}  // namespace kestu
