// setup-sim: the setup program's whole install on a simulated Windows machine, clicked through
// as a person would, with the window's captions, step lines and progress bar on the terminal.
//
//   setup-sim --machine DIR [--dir TEXT] [--cancel-at welcome|license|folder [--answer ok|cancel]]
//             [--close-during-copy] [--windows-version MAJOR.MINOR[.BUILD]] [--add-drive LETTER]
//             [--kind 32-bit|64-bit] [--records DIR]
//   setup-sim --show DIR
//
// --show prints what an install left on the machine DIR (see MachineReport.h) and changes nothing.
// DIR is the machine folder (made when missing; a second run on it is a reinstall). The machine
// keeps its settings in DIR/machine.ini: a version given once stays the machine's for later runs,
// as a drive added stays; its kind (--kind) is chosen when it is made. The payload is the i686 records, read from the records folder
// (--records, by default this build's build/records/i686).
// Exit status:
//   0  the program ended normally: installed, or closed by the user
//   1  the install folder was refused or the install run ended in an error
//   2  bad arguments, a records folder that lacks a record, or a machine folder that cannot be
//      used as it is (left untouched; also when the setup's guard cannot be made in it)
//   3  another setup runs on the machine (it holds DIR/Global_KestuSetup.lock; nothing is done)
//   4  the system was refused (the machine's version is not 6.x): nothing installed. setup.exe
//      itself ends with 0 then; the code tells a script that nothing was installed.
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/os/sim/SimWindows.h"
#include "tools/payload/RecordsFolder.h"
#include "tools/setup-sim/MachineReport.h"
#include "wizard/ScriptedUi.h"
#include "wizard/WindowModel.h"
#include "wizard/Wizard.h"

namespace kestu {
namespace {

constexpr char kUsage[] =
    "usage: setup-sim --machine DIR [--dir TEXT] [--cancel-at welcome|license|folder [--answer ok|cancel]]\n"
    "                 [--close-during-copy] [--windows-version MAJOR.MINOR[.BUILD]] [--add-drive LETTER]\n"
    "                 [--kind 32-bit|64-bit] [--records DIR]\n"
    "       setup-sim --show DIR\n"
    "  --machine DIR        the simulated machine's folder (made when missing; run again to reinstall)\n"
    "  --dir TEXT           type this install folder on the folder page instead of the proposal\n"
    "  --cancel-at PAGE     click Cancel on that page and answer the close question (--answer, default ok)\n"
    "  --close-during-copy  click the close box while the files are copied and confirm it\n"
    "  --windows-version V  the version the machine reports, kept in DIR/machine.ini for later runs\n"
    "                       (the setup accepts only 6.x; a refused system exits with 4)\n"
    "  --add-drive LETTER   give the machine this drive (an empty folder DIR/LETTER) before the run;\n"
    "                       it stays\n"
    "  --kind K             a new machine is 32-bit (the default) or 64-bit Windows; on a 64-bit one\n"
    "                       setup runs under WOW64 (32-bit registry view, C:\\Program Files (x86));\n"
    "                       an existing machine keeps its kind (another one given is refused)\n"
    "  --records DIR        the folder of the 46 payload records (default: this build's records/i686)\n"
    "  --show DIR           print the install tree, shell links, Kestu registry values and shell\n"
    "                       requests of the machine DIR; nothing is run or changed\n";

struct Options {
  std::string machine;
  std::string show;
  std::optional<Text> installDir;
  std::optional<Page> cancelAt;
  std::optional<int> answer;
  bool closeDuringCopy = false;
  std::optional<OsVersion> version;
  std::vector<char16_t> addDrives;
  std::optional<MachineKind> kind;
  std::string records = DefaultRecordsFolder();
};

struct UsageError {
  std::string message;
};

// Two or three parts of decimal digits, each a 32-bit number; nothing else (no sign, blank or
// fourth part), so that what the machine keeps is exactly what was asked for.
std::optional<OsVersion> ParseVersion(const std::string& text) {
  uint32_t parts[3] = {0, 0, 0};
  size_t count = 0;
  size_t at = 0;
  for (;;) {
    if (count == 3) return std::nullopt;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      value = value * 10 + static_cast<uint64_t>(text[at] - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    parts[count++] = static_cast<uint32_t>(value);
    if (at == text.size()) break;
    if (text[at++] != '.') return std::nullopt;
  }
  if (count < 2) return std::nullopt;
  return OsVersion{parts[0], parts[1], parts[2]};
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{option + " needs a value"};
      return argv[++i];
    };
    if (option == "--machine") {
      options.machine = value();
    } else if (option == "--show") {
      options.show = value();
    } else if (option == "--dir") {
      options.installDir = FromUtf8(value());
    } else if (option == "--cancel-at") {
      const std::string page = value();
      if (page == "welcome") options.cancelAt = Page::Welcome;
      else if (page == "license") options.cancelAt = Page::License;
      else if (page == "folder") options.cancelAt = Page::Folder;
      else throw UsageError{"--cancel-at takes welcome, license or folder, not '" + page + "'"};
    } else if (option == "--answer") {
      const std::string answer = value();
      if (answer == "ok") options.answer = kIdOk;
      else if (answer == "cancel") options.answer = kIdCancel;
      else throw UsageError{"--answer takes ok or cancel, not '" + answer + "'"};
    } else if (option == "--close-during-copy") {
      options.closeDuringCopy = true;
    } else if (option == "--windows-version") {
      const std::string text = value();
      options.version = ParseVersion(text);
      if (!options.version) throw UsageError{"--windows-version takes MAJOR.MINOR[.BUILD], each a number from 0 to 4294967295, not '" +
                                       text + "'"};
    } else if (option == "--add-drive") {
      const std::string letter = value();
      const char upper = letter.size() == 1 ? static_cast<char>(letter[0] & ~0x20) : 0;
      if (upper < 'A' || upper > 'Z') throw UsageError{"--add-drive takes one drive letter, not '" + letter + "'"};
      options.addDrives.push_back(static_cast<char16_t>(upper));
    } else if (option == "--kind") {
      const std::string kind = value();
      options.kind = MachineKindFromName(kind);
      if (!options.kind) throw UsageError{"--kind takes 32-bit or 64-bit, not '" + kind + "'"};
    } else if (option == "--records") {
      options.records = value();
    } else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw UsageError{"unknown argument '" + option + "'"};
    }
  }
  if (!options.show.empty()) {
    if (argc != 3) throw UsageError{"--show DIR goes alone"};
    return options;
  }
  if (options.machine.empty()) throw UsageError{"--machine DIR is required"};
  if (options.answer && !options.cancelAt) throw UsageError{"--answer goes with --cancel-at"};
  return options;
}

// What the window shows, written to the terminal: step lines and boxes as lines of their own;
// the status caption with the bar as one line per change, or redrawn in place on a terminal.
class TerminalView : public WindowObserver {
 public:
  TerminalView(const WindowModel& window, bool liveLine) : window_(window), liveLine_(liveLine) {}

  void ControlChanged(ControlId id) override {
    if (id == ControlId::OrderLabel) PrintLine(ToUtf8(window_.Caption(id)));
    if (id == ControlId::StatusLabel) PrintProgress();
  }
  void ActivePageChanged(Page) override {}
  void ProgressChanged(int, int) override { PrintProgress(); }

  void PrintLine(const std::string& text) {
    EndProgressLine();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  void EndProgressLine() {
    if (progressShown_) std::printf("\n");
    progressShown_ = false;
  }

 private:
  void PrintProgress() {
    constexpr int kWidth = 20;
    const int maximum = window_.ProgressMaximum();
    const int position = window_.ProgressPosition();
    const int filled = maximum > 0 ? position * kWidth / maximum : 0;
    const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
    const std::string caption = ToUtf8(window_.Caption(ControlId::StatusLabel));
    if (liveLine_) {
      std::printf("\r\033[K[%s] %3d/%d  %s", bar.c_str(), position, maximum, caption.c_str());
      progressShown_ = true;
    } else {
      std::printf("[%s] %3d/%d  %s\n", bar.c_str(), position, maximum, caption.c_str());
    }
    std::fflush(stdout);
  }

  const WindowModel& window_;
  bool liveLine_;
  bool progressShown_ = false;
};

// The scripted user, whose boxes are also shown on the terminal.
class TerminalUi : public ScriptedUi {
 public:
  explicit TerminalUi(TerminalView& view) : view_(view) {}

  void ShowMessage(const Text& text) override {
    ScriptedUi::ShowMessage(text);
    view_.PrintLine("[信息] " + ToUtf8(kApplicationTitle) + "：" + ToUtf8(text));
  }
  int AskOkCancel(const Text& text, const Text& caption) override {
    const int answer = ScriptedUi::AskOkCancel(text, caption);
    view_.PrintLine("[询问] " + ToUtf8(caption) + "：" + ToUtf8(text) + " → " + (answer == kIdOk ? "确定" : "取消"));
    return answer;
  }
  void ShowErrorReport(const Text& text) override {
    ScriptedUi::ShowErrorReport(text);
    view_.PrintLine("[错误] " + ToUtf8(kApplicationTitle) + "：" + ToUtf8(text));
  }
  void Note(const std::string& text) { view_.PrintLine(text); }

 private:
  TerminalView& view_;
};

constexpr int kExitInstallFailed = 1;
constexpr int kExitMachineUnusable = 2;
constexpr int kExitAnotherSetupRuns = 3;
constexpr int kExitSystemRefused = 4;
constexpr int kPassOfCloseDuringCopy = 46;  // the second pass of entry 23, midway through the copy

enum class Outcome { Installed, ClosedDuringCopy, Cancelled, SystemRefused, FolderRefused, RunFailed };

// The person at the window: clicks Next through welcome, license and folder (typing the folder
// when asked), Cancel where asked, the close box during the copy when asked, and Finish at the
// end with both boxes ticked.
Outcome ClickThrough(InstallForm& form, TerminalUi& ui, WindowModel& window, const Options& options) {
  form.FormCreate();
  if (ui.Terminated()) return Outcome::SystemRefused;  // the window is never shown
  ui.Note(ToUtf8(window.Caption(ControlId::OrderLabel)));
  if (options.closeDuringCopy)
    ui.onProcessMessages = [&](int pass) {
      if (pass == kPassOfCloseDuringCopy) form.Close();
    };

  for (Page page : {Page::Welcome, Page::License, Page::Folder}) {
    if (options.cancelAt == page) {
      ui.closeAnswers.push_back(options.answer.value_or(kIdOk));
      form.CancelBtnClick();
      if (ui.Terminated()) return Outcome::Cancelled;
    }
    if (page == Page::Folder) {
      if (options.installDir) window.SetCaption(ControlId::InstallDir, *options.installDir);
      ui.Note("安装目录：" + ToUtf8(window.InstallDir()));
    }
    if (!RunHandler(ui, [&] { form.NextStepBtnClick(); })) {
      form.Close();  // a failed run leaves only the title-bar close
      return Outcome::RunFailed;
    }
  }
  if (ui.Terminated()) return Outcome::ClosedDuringCopy;  // the program ends without the finish
  if (window.ActivePage() != Page::Over) {
    form.Close();
    return Outcome::FolderRefused;
  }
  form.OverBtnClick();
  return Outcome::Installed;
}

int Run(const Options& options) {
  // Read before the machine is touched: a missing record changes nothing there.
  std::vector<PayloadRecord> records = ReadRecordsFolder(options.records);
  SimWindows machine(options.machine, options.kind);
  // As setup.exe does: before anything else touches the machine, its settings included.
  const std::unique_ptr<InstanceGuard> guard = TakeSetupGuard(machine);
  if (!guard) {
    const MessageBoxCall& box = machine.MessageBoxes().back();
    if (box.type & kMbIconError) {
      std::printf("[错误] %s：%s\n== the setup's guard cannot be made on the machine %s; nothing done\n",
                  ToUtf8(box.caption).c_str(), ToUtf8(box.text).c_str(), options.machine.c_str());
      return kExitMachineUnusable;
    }
    std::printf("[信息] %s：%s\n== another setup is running on the machine %s; nothing done\n",
                ToUtf8(box.caption).c_str(), ToUtf8(box.text).c_str(), options.machine.c_str());
    return kExitAnotherSetupRuns;
  }
  if (options.version) machine.SetVersion(*options.version);
  for (char16_t letter : options.addDrives) machine.AddDrive(letter);
  // The resource table of setup.exe holds type and name in upper case.
  for (PayloadRecord& record : records) {
    Text name = std::move(record.entry);
    for (char16_t& c : name)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    machine.AddModuleResource(u"MY" + name, name, std::move(record.bytes));
  }

  WindowModel window;
  TerminalView view(window, isatty(STDOUT_FILENO) != 0);
  TerminalUi ui(view);
  InstallForm form(machine, window, ui);
  window.SetObserver(&view);

  view.PrintLine("== 青柚百宝安装程序 on the simulated machine " + options.machine);
  const Outcome outcome = ClickThrough(form, ui, window, options);
  form.FormDestroy();
  form.ReleaseShellLinkObject();

  const std::string dir = ToUtf8(window.InstallDir());
  switch (outcome) {
    case Outcome::Installed: view.PrintLine("== installed into " + dir); return 0;
    case Outcome::ClosedDuringCopy: view.PrintLine("== installed into " + dir + ", then closed"); return 0;
    case Outcome::Cancelled: view.PrintLine("== cancelled by the user; nothing installed"); return 0;
    case Outcome::SystemRefused: view.PrintLine("== system refused; nothing installed"); return kExitSystemRefused;
    case Outcome::FolderRefused: view.PrintLine("== install folder refused: " + dir); return kExitInstallFailed;
    case Outcome::RunFailed: view.PrintLine("== the install run ended in an error"); return kExitInstallFailed;
  }
  return kExitInstallFailed;
}

}  // namespace
}  // namespace kestu

int main(int argc, char** argv) {
  try {
    const kestu::Options options = kestu::ParseArguments(argc, argv);
    if (!options.show.empty()) {
      kestu::PrintMachineReport(options.show, stdout);
      return 0;
    }
    return kestu::Run(options);
  } catch (const kestu::UsageError& error) {
    std::fprintf(stderr, "setup-sim: %s\n%s", error.message.c_str(), kestu::kUsage);
    return 2;
  } catch (const kestu::MachineFolderError& error) {
    std::fprintf(stderr, "setup-sim: %s\n", error.what());
    return 2;
  } catch (const kestu::RecordsFolderError& error) {
    std::fprintf(stderr, "setup-sim: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "setup-sim: %s\n", error.what());
    return 1;
  }
}
