// kestu-uidriver: drives the real setup.exe the way a person would, for the end-to-end tests
// and the screenshot walkthrough under Wine. It finds the wizard by its caption and its controls
// by their control IDs (the window model's ControlId order), reads what they show, clicks
// buttons, answers message boxes and watches the setup process end.
//
//   kestu-uidriver [--sync DIR] [--time-scale K] -f SCRIPT      commands from a UTF-8 file, one per line
//   kestu-uidriver [--sync DIR] [--time-scale K] "CMD ARGS" ... one command per argument
// --time-scale K stretches every wait and every message time-out K times (K >= 1): under
// emulation the program under test runs several times slower than under a native Wine.
//
// Words are separated by blanks; "double quotes" keep blanks inside a word; # starts a comment
// line. Controls are named as in the window model (NextStepBtn) or by number. Timeouts are in
// seconds. Every command prints one line (UTF-8); the first failed expectation prints
// "FAIL <line>: <why>", a dump of the window, and ends the driver with exit code 1.
//
// Commands:
//   start EXE                      start the program (working folder: its own folder)
//   wait-window [TITLE] [T]        wait for the visible wizard (default: the wizard's caption)
//   text CTRL | expect-text CTRL TEXT [T]   (TEXT ending in * expects only the beginning)
//   visible CTRL | expect-visible CTRL yes|no [T]      (the control's own visibility)
//   enabled CTRL | expect-enabled CTRL yes|no [T]
//   checked CTRL | expect-checked CTRL yes|no [T] | set-check CTRL yes|no   (clicks when needed)
//   page | expect-page PAGE [T]    the tab sheet shown (WelcomeTabSheet ... OverTabSheet)
//   progress                       position and maximum of ProgressBar
//   click CTRL                     BM_CLICK, posted (a click may start the install run)
//   settext CTRL TEXT              WM_SETTEXT on the edit box
//   close                          WM_CLOSE to the wizard (the title-bar close)
//   wait-msgbox CAPTION TEXT [T]   a message box of the setup process (* matches anything)
//   answer-msgbox ok|cancel        press its button and wait until it is gone
//   expect-no-msgbox               no message box of the setup process is open
//   watch-status [T]               print each distinct StatusLabel caption until the finish
//                                  page, a message box or the end of the process
//   suspend-at-status TEXT [T]     hold the wizard's thread right after StatusLabel takes TEXT
//                                  (input given meanwhile waits for it): "SUSPENDED TEXT"; fails
//                                  when the run never sets TEXT
//   hold-copy FILE [T]             hold the wizard's thread during the copy in its first caption
//                                  change after "正在解压缩：FILE": that caption painted, the file
//                                  decoded, the bar stepped. "HELD <caption> PROGRESS <pos> <min>
//                                  <max>"; fails unless the bar stands strictly inside its range
//   resume                         lets the held thread go on
//   wait-idle [T]                  wait until the wizard's thread has handled every message
//                                  waiting for it and its drawing is on the display
//                                  (both holds and this wait are kestu-uihook.dll's hooks on the
//                                  wizard's thread; the DLL lies beside the driver)
//   wait-exit [T] | expect-exit CODE [T] | expect-running
//   expect-wizard-never-shown      the wizard window was never visible while the driver looked
//   wait-process EXE [T] | wait-no-process EXE [T] | expect-no-process EXE
//   process-windows EXE | end-process EXE
//   ready NAME                     wait-idle (unless held), print "READY NAME", then wait for
//                                  DIR\NAME.go (screenshots)
//   windows                        the visible top-level windows of the setup process
//   sleep MS | dump
//   wait-input                     print "WAITING", then block until a line arrives on the
//                                  driver's input: a wait that neither polls nor touches the
//                                  setup process (the Wine benchmark measures meanwhile)
//   focus | expect-focus CTRL|none [T]   the control that has the keyboard focus in the wizard
//   press KEYS...                  real key presses: prints "PRESS <n> KEYS" (xdotool key names,
//                                  e.g. Return Tab shift+Tab space Escape), then waits for
//                                  DIR\press-<n>.go from whoever pressed them (needs --sync)
//   press-focused KEYS...          the same into whatever window has the focus (a dialog of the
//                                  wizard's): prints "PRESS-FOCUSED <n> KEYS"
//   layout                         one LAYOUT line per control: name, class, rectangle in the
//                                  window's client area (left top width height), own and
//                                  effective visibility, text; then the client size
//   where CTRL                     the control's client area on the screen: WHERE CTRL x y w h
//   names                          what assistive technology reads: for each control on screen that
//                                  takes the focus (buttons, check boxes, edit boxes, memos) and
//                                  the progress bar, ACCNAME CTRL "name" from its client object
//                                  (AccessibleObjectFromWindow, get_accName of CHILDID_SELF)
//   redraw CTRL [T]                the control drawn anew as at rest: invalidated whole, then
//                                  waits until its thread has painted it (no update region left)
//   wait-folder-dialog [T]         wait for the setup process's folder dialog (a dialog with a
//                                  folder tree): "FOLDER-DIALOG x y w h"
//   expect-folder-dialog           the dialog as Browse must open it: its visible buttons OK and
//                                  Cancel only (no new-folder button), centred on the whole
//                                  monitor nearest to the wizard (not its work area), the wizard
//                                  disabled, and no other window of the process up (no system box)
//   choose-folder PATH [T]         select PATH (D:\ or D:\Tools) in the dialog's tree, press OK
//                                  and wait until the dialog is gone
//   cancel-folder-dialog [T]       press Cancel and wait until the dialog is gone
//   wait-no-folder-dialog [T]      wait until the dialog is gone (closed by a key press)
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <oleacc.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "support/Version.h"
#include "tests/e2e/uidriver/UiHook.h"
#include "support/os/win32/ScopedWin.h"
#include "wizard/WindowModel.h"

namespace {

using Words = std::vector<std::wstring>;

const wchar_t kWizardCaption[] = L"青柚百宝Win7版V" KESTU_VERSION L" 安装程序";

// Names of the window's controls, in ControlId order: the control ID of each window.
#define KESTU_CONTROL_NAME(name) L## #name,
constexpr const wchar_t* kControlNames[] = {KESTU_CONTROL_IDS(KESTU_CONTROL_NAME)};
#undef KESTU_CONTROL_NAME
static_assert(std::size(kControlNames) == kestu::kControlCount, "one name per control of the window model");

constexpr int Id(kestu::ControlId id) { return static_cast<int>(id); }
constexpr int kPages[] = {Id(kestu::ControlId::WelcomeTabSheet), Id(kestu::ControlId::LisenseTabSheet),
                          Id(kestu::ControlId::DirTabSheet), Id(kestu::ControlId::ProcessTabSheet),
                          Id(kestu::ControlId::OverTabSheet)};

struct ProcessHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};
using ScopedProcess = kestu::ScopedWin<ProcessHandleTraits>;
using ScopedSnapshot = kestu::ScopedWin<kestu::FileHandleTraits>;

struct Failure {
  std::wstring why;
};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Control characters would break the one-line-per-result output: show them escaped.
std::wstring OneLine(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r') out += L"\\r";
    else if (c == L'\n') out += L"\\n";
    else if (c == L'\t') out += L"\\t";
    else out += c;
  }
  return out;
}

void Say(const std::wstring& line) {
  std::string bytes = Utf8(line) + "\n";
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + OneLine(text) + L"\""; }

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

// The text a window holds without asking its thread (which may be busy in the install run).
std::wstring StoredText(HWND window) {
  wchar_t buffer[1024] = {};
  int n = InternalGetWindowText(window, buffer, 1024);
  return std::wstring(buffer, n > 0 ? n : 0);
}

// Edit boxes keep their text to themselves: ask them, with a timeout.
double g_timeScale = 1;

// A message time-out in milliseconds, stretched by --time-scale.
UINT AnswerMs(UINT milliseconds) { return static_cast<UINT>(milliseconds * g_timeScale); }

std::wstring TextOf(HWND window) {
  if (CompareStringOrdinal(ClassOf(window).c_str(), -1, L"Edit", -1, TRUE) != CSTR_EQUAL) return StoredText(window);
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, AnswerMs(2000), &length))
    throw Failure{L"the edit box does not answer"};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, AnswerMs(2000),
                      &copied);
  text.resize(copied);
  return text;
}

bool OwnVisible(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// Top-level windows of one process, optionally of one class or caption.
struct WindowSearch {
  DWORD pid;
  const wchar_t* className;
  const std::wstring* caption;
  bool visibleOnly;
  std::vector<HWND> found;
};

// Callbacks of EnumWindows and EnumChildWindows are WNDENUMPROC: stdcall (CALLBACK) on i686,
// which a lambda converted to a plain function pointer is not.
BOOL CALLBACK AddMatchingWindow(HWND window, LPARAM param) {
  auto& s = *reinterpret_cast<WindowSearch*>(param);
  if (s.pid && ProcessOf(window) != s.pid) return TRUE;
  if (s.visibleOnly && !IsWindowVisible(window)) return TRUE;
  if (s.className && ClassOf(window) != s.className) return TRUE;
  if (s.caption && StoredText(window) != *s.caption) return TRUE;
  s.found.push_back(window);
  return TRUE;
}

BOOL CALLBACK AddWindow(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> TopWindows(DWORD pid, const wchar_t* className, const std::wstring* caption, bool visibleOnly) {
  WindowSearch search{pid, className, caption, visibleOnly, {}};
  EnumWindows(AddMatchingWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, AddWindow, reinterpret_cast<LPARAM>(&all));
  return all;
}

double Seconds(const Words& words, size_t at, double fallback) {
  return words.size() > at ? _wtof(words[at].c_str()) : fallback;
}

bool YesNo(const std::wstring& word) {
  if (word == L"yes") return true;
  if (word == L"no") return false;
  throw Failure{L"expected yes or no, got " + Quoted(word)};
}

std::wstring YesNoText(bool value) { return value ? L"yes" : L"no"; }

bool Matches(const std::wstring& pattern, const std::wstring& text) { return pattern == L"*" || pattern == text; }

struct Process {
  std::wstring exe;
  DWORD pid;
};

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::vector<Process> ProcessesNamed(const std::wstring& exe) {
  std::vector<Process> found;
  ScopedSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid()) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    if (CompareStringOrdinal(BaseName(entry.szExeFile).c_str(), -1, exe.c_str(), -1, TRUE) == CSTR_EQUAL)
      found.push_back({entry.szExeFile, entry.th32ProcessID});
  }
  return found;
}

class Driver {
 public:
  explicit Driver(std::wstring syncDir) : syncDir_(std::move(syncDir)) {}
  // A driver that ends (or fails) never leaves the program under test stopped.
  ~Driver() {
    if (held_now_) SetEvent(go_.Get());
    for (HHOOK hook : hooks_)
      if (hook) UnhookWindowsHookEx(hook);
    if (shared_) UnmapViewOfFile(shared_);
  }

  void Run(const Words& w);
  void Dump();

 private:
  // Called on every tick of every wait: notes whether the wizard has ever been visible.
  void Observe() {
    if (!pid_ || wizardSeen_) return;
    std::wstring caption = kWizardCaption;
    if (!TopWindows(pid_, nullptr, &caption, true).empty()) wizardSeen_ = true;
  }

  template <class Ready>
  bool WaitFor(double seconds, Ready ready, DWORD tickMs = 10) {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000 * g_timeScale);
    for (;;) {
      Observe();
      if (ready()) return true;
      if (GetTickCount64() >= end) return false;
      Sleep(tickMs);
    }
  }

  HWND Wizard() {
    if (!wizard_ || !IsWindow(wizard_)) throw Failure{L"no wizard window (wait-window first)"};
    return wizard_;
  }

  static int ControlNumber(const std::wstring& word) {
    for (size_t i = 0; i < std::size(kControlNames); ++i)
      if (word == kControlNames[i]) return static_cast<int>(i);
    wchar_t* end = nullptr;
    long number = wcstol(word.c_str(), &end, 10);
    if (word.empty() || *end) throw Failure{L"unknown control " + Quoted(word)};
    return static_cast<int>(number);
  }

  static std::wstring ControlName(int id) {
    return id >= 0 && id < static_cast<int>(std::size(kControlNames)) ? kControlNames[id] : std::to_wstring(id);
  }

  HWND FindControl(int id) {
    HWND wizard = Wizard();
    if (id == Id(kestu::ControlId::InstallForm)) return wizard;
    for (HWND child : Descendants(wizard))
      if (GetDlgCtrlID(child) == id) return child;
    return nullptr;
  }

  HWND Control(const std::wstring& word) {
    HWND control = FindControl(ControlNumber(word));
    if (!control) throw Failure{L"the wizard has no control " + word};
    return control;
  }

  bool Checked(HWND control) {
    DWORD_PTR state = 0;
    if (!SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, AnswerMs(2000), &state))
      throw Failure{L"the check box does not answer"};
    return state == BST_CHECKED;
  }

  // The wizard makes each page when it first shows it: the copy page's controls exist once it
  // is shown (or the run is over, or the process gone).
  void WaitCopyPage(double seconds) {
    std::wstring page;
    Expect(WaitFor(seconds, [&] {
             page = ActivePage();
             return page == kControlNames[Id(kestu::ControlId::ProcessTabSheet)] ||
                    page == kControlNames[Id(kestu::ControlId::OverTabSheet)] || Exited();
           }),
           L"the copy page was not shown within " + std::to_wstring(seconds) + L" s (page " + page + L")");
  }

  // Whether the finish page is up (it is made when first shown).
  bool FinishShown(HWND& finish) {
    if (!finish) finish = FindControl(Id(kestu::ControlId::OverTabSheet));
    return finish && OwnVisible(finish);
  }

  std::wstring ActivePage() {
    for (int page : kPages) {
      HWND sheet = FindControl(page);
      if (sheet && OwnVisible(sheet)) return kControlNames[page];
    }
    return L"none";
  }

  void RequireClickable(HWND control, const std::wstring& name) {
    if (!IsWindowVisible(control)) throw Failure{name + L" is not visible: a person cannot reach it"};
    if (!IsWindowEnabled(control)) throw Failure{name + L" is disabled: a person cannot use it"};
  }

  HWND FindMessageBox() {
    if (!pid_) return nullptr;
    std::vector<HWND> boxes = TopWindows(pid_, L"#32770", nullptr, true);
    return boxes.empty() ? nullptr : boxes.front();
  }

  static std::wstring MessageBoxText(HWND box) {
    std::wstring text;
    for (HWND child : Descendants(box)) {
      if (CompareStringOrdinal(ClassOf(child).c_str(), -1, L"Static", -1, TRUE) != CSTR_EQUAL) continue;
      std::wstring part = StoredText(child);
      if (part.empty()) continue;
      if (!text.empty()) text += L"\n";
      text += part;
    }
    return text;
  }

  // The focus of the wizard's thread, asked of the window system (the driver is another process).
  std::wstring FocusName() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(Wizard(), nullptr), &info) || !info.hwndFocus) return L"none";
    if (info.hwndFocus == wizard_) return kControlNames[0];
    if (!IsChild(wizard_, info.hwndFocus)) return L"other";
    return ControlName(GetDlgCtrlID(info.hwndFocus));
  }

  void Layout();

  // The folder dialog of the setup process: a dialog with a folder tree; null when none is up.
  HWND FindFolderDialog() {
    if (!pid_) return nullptr;
    for (HWND dialog : TopWindows(pid_, L"#32770", nullptr, true))
      if (FolderTree(dialog)) return dialog;
    return nullptr;
  }
  static HWND FolderTree(HWND dialog) {
    for (HWND child : Descendants(dialog))
      if (CompareStringOrdinal(ClassOf(child).c_str(), -1, WC_TREEVIEWW, -1, TRUE) == CSTR_EQUAL) return child;
    return nullptr;
  }
  HWND FolderDialog() {
    HWND dialog = FindFolderDialog();
    if (!dialog) throw Failure{L"no folder dialog (wait-folder-dialog first)"};
    return dialog;
  }
  void WaitFolderDialog(double seconds);
  void ExpectFolderDialog();
  void ChooseFolder(const std::wstring& path, double seconds);
  void CloseFolderDialog(int button, double seconds);
  // The text of a tree item, read through memory lent in the setup process (the tree's own
  // process): the tree answers TVM_GETITEMW into it.
  std::wstring TreeItemText(HWND tree, HTREEITEM item);

  bool Exited(DWORD* code = nullptr) {
    if (!process_.Valid()) throw Failure{L"no setup process (start or wait-window first)"};
    if (WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) return false;
    if (code) GetExitCodeProcess(process_.Get(), code);
    return true;
  }

  void Expect(bool ok, const std::wstring& why) {
    if (!ok) throw Failure{why};
  }

  void Start(const std::wstring& exe);
  void WaitWindow(const std::wstring& title, double seconds);
  void ExpectState(const Words& w);
  void WatchStatus(double seconds);
  void Ready(const std::wstring& name);
  void EnsureHooks();
  enum class HookWait { Set, Ended, Finished, TimedOut };
  HookWait AwaitHook(HANDLE event, double seconds, bool untilFinish);
  void HoldAt(kestu::uihook::Mode mode, const std::wstring& caption, double seconds);
  void SuspendAtStatus(const std::wstring& wanted, double seconds);
  void HoldCopy(const std::wstring& file, double seconds);
  void WaitIdle(double seconds);
  void Resume();
  void AccessibleNames();

  struct Bar {
    DWORD_PTR position = 0, low = 0, high = 0;
    std::wstring Text() const {
      return std::to_wstring(position) + L" " + std::to_wstring(low) + L" " + std::to_wstring(high);
    }
  };
  // The progress bar's position and range, asked of the wizard's thread (answered at its next
  // message pass); false when it does not answer.
  bool AskBar(Bar* bar) {
    HWND control = Control(kControlNames[Id(kestu::ControlId::ProgressBar)]);
    auto ask = [&](UINT message, WPARAM wParam, DWORD_PTR* out) {
      return SendMessageTimeoutW(control, message, wParam, 0, SMTO_ABORTIFHUNG, AnswerMs(2000), out) != 0;
    };
    return ask(PBM_GETPOS, 0, &bar->position) && ask(PBM_GETRANGE, TRUE, &bar->low) &&
           ask(PBM_GETRANGE, FALSE, &bar->high);
  }

  std::wstring syncDir_;
  ScopedProcess process_;
  DWORD pid_ = 0;
  HWND wizard_ = nullptr;
  HWND msgbox_ = nullptr;
  bool wizardSeen_ = false;
  int presses_ = 0;
  DWORD hookThread_ = 0;           // the thread the hooks are set on
  HHOOK hooks_[3] = {};
  kestu::ScopedHandle section_, held_, go_, settled_;
  kestu::uihook::Shared* shared_ = nullptr;
  bool held_now_ = false;          // suspend-at-status or hold-copy holds the thread
};

void Driver::Start(const std::wstring& exe) {
  size_t slash = exe.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    throw Failure{L"cannot start " + exe + L" (error " + std::to_wstring(GetLastError()) + L")"};
  CloseHandle(info.hThread);
  process_.Reset(info.hProcess);
  pid_ = info.dwProcessId;
  wizard_ = nullptr;
  msgbox_ = nullptr;
  wizardSeen_ = false;
  Say(L"STARTED " + std::to_wstring(pid_));
}

void Driver::WaitWindow(const std::wstring& title, double seconds) {
  HWND found = nullptr;
  bool ok = WaitFor(seconds, [&] {
    std::vector<HWND> windows = TopWindows(pid_, nullptr, &title, true);
    // The wizard, not a message box that happens to carry the same caption.
    for (HWND window : windows)
      if (ClassOf(window) != L"#32770") found = window;
    return found != nullptr || (process_.Valid() && Exited());
  });
  Expect(ok && found, L"no window " + Quoted(title) + L" within " + std::to_wstring(seconds) + L" s");
  wizard_ = found;
  // Its thread may still be busy after showing it (for seconds under emulation), and a busy
  // thread counts as hung to SMTO_ABORTIFHUNG: wait until it takes messages.
  DWORD_PTR ignored = 0;
  Expect(WaitFor(seconds, [&] { return SendMessageTimeoutW(found, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored) != 0; }),
         L"the window " + Quoted(title) + L" takes no messages within " + std::to_wstring(seconds) + L" s");
  if (!process_.Valid()) {
    pid_ = ProcessOf(found);
    process_.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_));
  }
  Say(L"WINDOW " + Quoted(title));
}

// expect-text / expect-visible / expect-enabled / expect-checked / expect-page: wait until the
// control shows what is expected, then report; on timeout report what it showed instead.
void Driver::ExpectState(const Words& w) {
  const std::wstring& what = w[0];
  bool isPage = what == L"expect-page" || what == L"expect-focus";
  if (w.size() < (isPage ? 2u : 3u)) throw Failure{what + L" needs more arguments"};
  std::wstring wanted = isPage ? w[1] : w[2];
  double seconds = Seconds(w, isPage ? 2 : 3, 5);
  std::wstring shown;
  auto current = [&]() -> std::wstring {
    if (what == L"expect-focus") return FocusName();
    if (isPage) return ActivePage();
    HWND control = Control(w[1]);
    if (what == L"expect-text") return TextOf(control);
    if (what == L"expect-visible") return YesNoText(OwnVisible(control));
    if (what == L"expect-enabled") return YesNoText(IsWindowEnabled(control) != FALSE);
    return YesNoText(Checked(control));
  };
  // A text that ends in * expects a beginning: "正在解压缩：*".
  bool prefix = what == L"expect-text" && !wanted.empty() && wanted.back() == L'*';
  std::wstring head = prefix ? wanted.substr(0, wanted.size() - 1) : wanted;
  bool ok = WaitFor(seconds, [&] {
    shown = current();
    return prefix ? shown.compare(0, head.size(), head) == 0 : shown == wanted;
  });
  std::wstring subject = what == L"expect-focus" ? L"focus" : isPage ? L"page" : w[1];
  Expect(ok, subject + L": expected " + Quoted(wanted) + L", shows " + Quoted(shown));
  Say(L"OK " + subject + L" " + Quoted(shown));
}

void Driver::WatchStatus(double seconds) {
  WaitCopyPage(seconds);
  HWND status = Control(kControlNames[Id(kestu::ControlId::StatusLabel)]);
  HWND finish = nullptr;
  std::wstring last;
  std::wstring reason;
  auto look = [&] {
    std::wstring text = StoredText(status);
    if (text != last) {
      last = text;
      Say(L"STATUS " + Quoted(text));
    }
  };
  // Every look is a round trip to the window system that the run needs too: captions every 10 ms
  // (some are missed, which is fine), the costlier ends (a box, the process gone) every 100 ms.
  unsigned tick = 0;
  bool ok = WaitFor(
      seconds,
      [&] {
        look();
        if (FinishShown(finish)) reason = L"finish-page";
        else if (tick++ % 10 == 0 && FindMessageBox()) reason = L"message-box";
        else if (tick % 10 == 0 && Exited()) reason = L"exited";
        return !reason.empty();
      },
      10);
  Expect(ok, L"the copy did not end within " + std::to_wstring(seconds) + L" s");
  look();
  Say(L"WATCH-END " + reason);
}

// The hooks on the wizard's thread and what they share with the driver, made at their first use.
void Driver::EnsureHooks() {
  const DWORD thread = GetWindowThreadProcessId(Wizard(), nullptr);
  if (hookThread_ == thread) return;
  Expect(hookThread_ == 0, L"the wizard's thread changed");
  namespace hook = kestu::uihook;
  section_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(hook::Shared),
                                    hook::ObjectName(thread, hook::kSection).c_str()));
  Expect(section_.Valid(), L"cannot make the hook's section (error " + std::to_wstring(GetLastError()) + L")");
  shared_ = static_cast<hook::Shared*>(MapViewOfFile(section_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(hook::Shared)));
  Expect(shared_ != nullptr, L"cannot map the hook's section");
  shared_->driverPid = GetCurrentProcessId();
  shared_->statusId = Id(kestu::ControlId::StatusLabel);
  shared_->barId = Id(kestu::ControlId::ProgressBar);
  shared_->settleMessage = RegisterWindowMessageW(hook::kSettleMessage);
  for (auto [event, what] : {std::pair{&held_, hook::kHeld}, {&go_, hook::kGo}, {&settled_, hook::kSettled}}) {
    event->Reset(CreateEventW(nullptr, FALSE, FALSE, hook::ObjectName(thread, what).c_str()));
    Expect(event->Valid(), L"cannot make the hook's events");
  }
  // The DLL lies beside the driver; Windows maps it into the wizard's process by this path.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dll = self;
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"kestu-uihook.dll";
  HMODULE module = LoadLibraryW(dll.c_str());
  Expect(module != nullptr, L"cannot load " + dll + L" (error " + std::to_wstring(GetLastError()) + L")");
  void* found = reinterpret_cast<void*>(GetProcAddress(module, "KestuUiHookInstall"));
  auto install = reinterpret_cast<BOOL (*)(DWORD, HHOOK*)>(found);
  Expect(install != nullptr, L"kestu-uihook.dll has no KestuUiHookInstall");
  Expect(install(thread, hooks_), L"cannot hook the wizard's thread (error " + std::to_wstring(GetLastError()) + L")");
  hookThread_ = thread;
}

// Waits until the hook sets `event`, the process ends, the finish page comes up (when
// `untilFinish`) or the time runs out: what came first.
Driver::HookWait Driver::AwaitHook(HANDLE event, double seconds, bool untilFinish) {
  HWND finish = FindControl(Id(kestu::ControlId::OverTabSheet));
  HookWait result = HookWait::TimedOut;
  WaitFor(seconds, [&] {
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) result = HookWait::Set;
    else if (Exited()) result = HookWait::Ended;
    else if (untilFinish && finish && OwnVisible(finish)) result = HookWait::Finished;
    return result != HookWait::TimedOut;
  });
  return result;
}

// The caption is one the run sets itself: the hook holds the thread in the run's own message to
// the status label, so the stop cannot come too early or too late.
void Driver::HoldAt(kestu::uihook::Mode mode, const std::wstring& caption, double seconds) {
  Expect(!held_now_, L"the wizard's thread is held already");
  EnsureHooks();
  wcsncpy(shared_->caption, caption.c_str(), 255);
  shared_->caption[255] = L'\0';
  InterlockedExchange(&shared_->mode, static_cast<LONG>(mode));
  if (AwaitHook(held_.Get(), seconds, true) != HookWait::Set) {
    InterlockedExchange(&shared_->mode, static_cast<LONG>(kestu::uihook::Mode::None));
    // Set between the last look and the mode's reset: the thread stands in the hook.
    if (WaitForSingleObject(held_.Get(), 0) != WAIT_OBJECT_0)
      throw Failure{L"StatusLabel never showed " + Quoted(caption) + L" (it shows " +
                    Quoted(shared_->status ? StoredText(shared_->status) : std::wstring()) + L")"};
  }
  held_now_ = true;
}

void Driver::SuspendAtStatus(const std::wstring& wanted, double seconds) {
  HoldAt(kestu::uihook::Mode::HoldOnceSet, wanted, seconds);
  Say(L"SUSPENDED " + Quoted(shared_->shown));
}

// The caption of an entry's file being decoded.
constexpr wchar_t kDecodingCaption[] = L"正在解压缩：";

// Held in the run's next caption change after the decoding caption of FILE: that caption has
// been painted by the message pass after it, the file is decoded and the bar has stepped.
void Driver::HoldCopy(const std::wstring& file, double seconds) {
  HoldAt(kestu::uihook::Mode::HoldWhileShowing, kDecodingCaption + file, seconds);
  Bar bar{static_cast<DWORD_PTR>(shared_->position), static_cast<DWORD_PTR>(shared_->low),
          static_cast<DWORD_PTR>(shared_->high)};
  Expect(bar.position > bar.low && bar.position < bar.high,
         L"the bar is not strictly inside its range: " + bar.Text());
  Say(L"HELD " + Quoted(shared_->shown) + L" PROGRESS " + bar.Text());
}

void Driver::Resume() {
  Expect(held_now_, L"nothing is held");
  SetEvent(go_.Get());
  held_now_ = false;
  Say(L"RESUMED");
}

// The wizard's thread has handled every message that waited for it and its drawing is on the
// display: what a screenshot or a look at the window then sees is the program's settled state.
void Driver::WaitIdle(double seconds) {
  Expect(!held_now_, L"the wizard's thread is held");
  EnsureHooks();
  ResetEvent(settled_.Get());
  SendNotifyMessageW(Wizard(), shared_->settleMessage, 0, 0);
  const HookWait result = AwaitHook(settled_.Get(), seconds, false);
  Expect(result != HookWait::Ended, L"the setup process ended before its thread was idle");
  Expect(result == HookWait::Set, L"the wizard's thread was not idle within " + std::to_wstring(seconds) + L" s");
}

// A picture of the wizard shows its settled state: unless it is held (then the hook has put its
// drawing on the display), the driver first waits until its thread is idle.
void Driver::Ready(const std::wstring& name) {
  if (!held_now_ && wizard_ && IsWindow(wizard_) && !Exited()) WaitIdle(60);
  Say(L"READY " + name);
  if (syncDir_.empty()) return;
  std::wstring go = syncDir_ + L"\\" + name + L".go";
  bool ok = WaitFor(60, [&] { return GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES; });
  Expect(ok, L"nobody answered READY " + name);
}

void Driver::Run(const Words& w) {
  const std::wstring& cmd = w[0];
  auto arg = [&](size_t i) -> const std::wstring& {
    if (w.size() <= i) throw Failure{cmd + L" needs more arguments"};
    return w[i];
  };

  if (cmd == L"start") {
    Start(arg(1));
  } else if (cmd == L"wait-window") {
    WaitWindow(w.size() > 1 ? w[1] : std::wstring(kWizardCaption), Seconds(w, 2, 20));
  } else if (cmd == L"text") {
    Say(L"TEXT " + arg(1) + L" " + Quoted(TextOf(Control(arg(1)))));
  } else if (cmd == L"visible") {
    Say(L"VISIBLE " + arg(1) + L" " + YesNoText(OwnVisible(Control(arg(1)))));
  } else if (cmd == L"enabled") {
    Say(L"ENABLED " + arg(1) + L" " + YesNoText(IsWindowEnabled(Control(arg(1))) != FALSE));
  } else if (cmd == L"checked") {
    Say(L"CHECKED " + arg(1) + L" " + YesNoText(Checked(Control(arg(1)))));
  } else if (cmd == L"page") {
    Say(L"PAGE " + ActivePage());
  } else if (cmd == L"expect-text" || cmd == L"expect-visible" || cmd == L"expect-enabled" ||
             cmd == L"expect-checked" || cmd == L"expect-page" || cmd == L"expect-focus") {
    ExpectState(w);
  } else if (cmd == L"progress") {
    HWND bar = Control(kControlNames[Id(kestu::ControlId::ProgressBar)]);
    DWORD_PTR position = 0, maximum = 0;
    Expect(SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, AnswerMs(2000), &position) &&
               SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, AnswerMs(2000), &maximum),
           L"the progress bar does not answer");
    Say(L"PROGRESS " + std::to_wstring(position) + L" " + std::to_wstring(maximum));
  } else if (cmd == L"click") {
    HWND control = Control(arg(1));
    RequireClickable(control, arg(1));
    // The hooks stand before the click, so that a hold asked for after it cannot come too late.
    EnsureHooks();
    PostMessageW(control, BM_CLICK, 0, 0);
    Say(L"CLICKED " + arg(1));
  } else if (cmd == L"set-check") {
    HWND control = Control(arg(1));
    bool wanted = YesNo(arg(2));
    if (Checked(control) != wanted) {
      RequireClickable(control, arg(1));
      PostMessageW(control, BM_CLICK, 0, 0);
      Expect(WaitFor(5, [&] { return Checked(control) == wanted; }), arg(1) + L" did not change its tick");
    }
    Say(L"CHECKED " + arg(1) + L" " + YesNoText(wanted));
  } else if (cmd == L"settext") {
    HWND control = Control(arg(1));
    RequireClickable(control, arg(1));
    DWORD_PTR result = 0;
    Expect(SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg(2).c_str()), SMTO_ABORTIFHUNG,
                               AnswerMs(5000), &result),
           L"the edit box does not answer");
    Say(L"SETTEXT " + arg(1) + L" " + Quoted(arg(2)));
  } else if (cmd == L"close") {
    PostMessageW(Wizard(), WM_CLOSE, 0, 0);
    Say(L"CLOSE");
  } else if (cmd == L"wait-msgbox") {
    const std::wstring& caption = arg(1);
    const std::wstring& text = arg(2);
    double seconds = Seconds(w, 3, 10);
    HWND box = nullptr;
    std::wstring seenCaption, seenText;
    bool ok = WaitFor(seconds, [&] {
      box = FindMessageBox();
      if (!box) return process_.Valid() && Exited();
      seenCaption = StoredText(box);
      seenText = MessageBoxText(box);
      return Matches(caption, seenCaption) && Matches(text, seenText);
    });
    Expect(ok && box, box ? L"message box " + Quoted(seenCaption) + L" " + Quoted(seenText) + L", expected " +
                                Quoted(caption) + L" " + Quoted(text)
                          : L"no message box within " + std::to_wstring(seconds) + L" s");
    msgbox_ = box;
    Say(L"MSGBOX " + Quoted(seenCaption) + L" " + Quoted(seenText));
  } else if (cmd == L"answer-msgbox") {
    Expect(msgbox_ && IsWindow(msgbox_), L"no message box to answer (wait-msgbox first)");
    int button = arg(1) == L"ok" ? IDOK : arg(1) == L"cancel" ? IDCANCEL : 0;
    Expect(button != 0, L"answer ok or cancel");
    HWND control = GetDlgItem(msgbox_, button);
    Expect(control != nullptr, L"the message box has no " + arg(1) + L" button");
    PostMessageW(msgbox_, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    HWND box = msgbox_;
    Expect(WaitFor(5, [&] { return !IsWindow(box); }), L"the message box stays open");
    msgbox_ = nullptr;
    Say(L"ANSWERED " + arg(1));
  } else if (cmd == L"expect-no-msgbox") {
    HWND box = FindMessageBox();
    Expect(!box, box ? L"a message box is open: " + Quoted(StoredText(box)) + L" " + Quoted(MessageBoxText(box)) : L"");
    Say(L"OK no message box");
  } else if (cmd == L"watch-status") {
    WatchStatus(Seconds(w, 1, 120));
  } else if (cmd == L"suspend-at-status") {
    SuspendAtStatus(arg(1), Seconds(w, 2, 300));
  } else if (cmd == L"hold-copy") {
    HoldCopy(arg(1), Seconds(w, 2, 60));
  } else if (cmd == L"wait-idle") {
    WaitIdle(Seconds(w, 1, 30));
  } else if (cmd == L"resume") {
    Resume();
  } else if (cmd == L"wait-exit" || cmd == L"expect-exit") {
    bool expectCode = cmd == L"expect-exit";
    double seconds = Seconds(w, expectCode ? 2 : 1, 30);
    DWORD code = 0;
    Expect(WaitFor(seconds, [&] { return Exited(&code); }),
           L"the setup process still runs after " + std::to_wstring(seconds) + L" s");
    if (expectCode)
      Expect(code == static_cast<DWORD>(_wtoi(arg(1).c_str())), L"exit code " + std::to_wstring(code) + L", expected " + arg(1));
    Say(L"EXIT " + std::to_wstring(code));
  } else if (cmd == L"expect-running") {
    Expect(!Exited(), L"the setup process has ended");
    Expect(wizard_ && IsWindow(wizard_) && OwnVisible(wizard_), L"the wizard window is gone");
    Say(L"OK running");
  } else if (cmd == L"expect-wizard-never-shown") {
    Observe();
    Expect(!wizardSeen_, L"the wizard window was shown");
    Say(L"OK wizard never shown");
  } else if (cmd == L"wait-process") {
    std::vector<Process> found;
    double seconds = Seconds(w, 2, 20);
    Expect(WaitFor(seconds, [&] { return !(found = ProcessesNamed(arg(1))).empty(); }),
           L"no process " + arg(1) + L" within " + std::to_wstring(seconds) + L" s");
    Say(L"PROCESS " + found.front().exe + L" " + std::to_wstring(found.front().pid));
  } else if (cmd == L"wait-no-process") {
    double seconds = Seconds(w, 2, 30);
    Expect(WaitFor(seconds, [&] { return ProcessesNamed(arg(1)).empty(); }),
           L"a process " + arg(1) + L" still runs after " + std::to_wstring(seconds) + L" s");
    Say(L"OK no process " + arg(1));
  } else if (cmd == L"expect-no-process") {
    Expect(ProcessesNamed(arg(1)).empty(), L"a process " + arg(1) + L" runs");
    Say(L"OK no process " + arg(1));
  } else if (cmd == L"process-windows") {
    for (const Process& p : ProcessesNamed(arg(1)))
      for (HWND window : TopWindows(p.pid, nullptr, nullptr, true))
        Say(L"PWINDOW " + arg(1) + L" " + ClassOf(window) + L" " + Quoted(StoredText(window)) + L" " +
            Quoted(MessageBoxText(window)));
  } else if (cmd == L"end-process") {
    for (const Process& p : ProcessesNamed(arg(1))) {
      for (HWND window : TopWindows(p.pid, nullptr, nullptr, true)) PostMessageW(window, WM_CLOSE, 0, 0);
      ScopedProcess handle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, p.pid));
      if (!handle.Valid()) continue;
      if (WaitForSingleObject(handle.Get(), 3000) != WAIT_OBJECT_0) TerminateProcess(handle.Get(), 1);
    }
    Say(L"ENDED " + arg(1));
  } else if (cmd == L"ready") {
    Ready(arg(1));
  } else if (cmd == L"windows") {
    for (HWND window : TopWindows(pid_, nullptr, nullptr, true))
      Say(L"TOPWINDOW " + ClassOf(window) + L" " + Quoted(StoredText(window)));
  } else if (cmd == L"focus") {
    Say(L"FOCUS " + FocusName());
  } else if (cmd == L"press" || cmd == L"press-focused") {
    Expect(!syncDir_.empty(), L"press needs --sync DIR: the keys are pressed by the caller");
    std::wstring keys;
    for (size_t i = 1; i < w.size(); ++i) keys += (i > 1 ? L" " : L"") + w[i];
    Expect(!keys.empty(), L"press needs the keys");
    std::wstring name = L"press-" + std::to_wstring(++presses_);
    Say((cmd == L"press" ? L"PRESS " : L"PRESS-FOCUSED ") + std::to_wstring(presses_) + L" " + keys);
    std::wstring go = syncDir_ + L"\\" + name + L".go";
    Expect(WaitFor(60, [&] { return GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES; }),
           L"nobody pressed " + keys);
  } else if (cmd == L"layout") {
    Layout();
  } else if (cmd == L"where") {
    HWND control = Control(arg(1));
    RECT client{};
    GetClientRect(control, &client);
    MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&client), 2);
    Say(L"WHERE " + arg(1) + L" " + std::to_wstring(client.left) + L" " + std::to_wstring(client.top) + L" " +
        std::to_wstring(client.right - client.left) + L" " + std::to_wstring(client.bottom - client.top));
  } else if (cmd == L"names") {
    AccessibleNames();
  } else if (cmd == L"redraw") {
    HWND control = Control(arg(1));
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    Expect(WaitFor(Seconds(w, 2, 10), [&] { return GetUpdateRect(control, nullptr, FALSE) == FALSE; }),
           arg(1) + L" was not painted again");
    Say(L"REDRAWN " + arg(1));
  } else if (cmd == L"wait-folder-dialog") {
    WaitFolderDialog(Seconds(w, 1, 30));
  } else if (cmd == L"expect-folder-dialog") {
    ExpectFolderDialog();
  } else if (cmd == L"choose-folder") {
    ChooseFolder(arg(1), Seconds(w, 2, 30));
  } else if (cmd == L"cancel-folder-dialog") {
    CloseFolderDialog(IDCANCEL, Seconds(w, 1, 30));
  } else if (cmd == L"wait-no-folder-dialog") {
    CloseFolderDialog(0, Seconds(w, 1, 30));
  } else if (cmd == L"wait-input") {
    Say(L"WAITING");
    char c = 0;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr) && read == 1 && c != '\n') {
    }
    Say(L"GO");
  } else if (cmd == L"sleep") {
    Sleep(static_cast<DWORD>(_wtoi(arg(1).c_str())));
  } else if (cmd == L"dump") {
    Dump();
  } else {
    throw Failure{L"unknown command " + Quoted(cmd)};
  }
}

void Driver::AccessibleNames() {
  static const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
  for (int id = 1; id < static_cast<int>(std::size(kControlNames)); ++id) {
    HWND control = FindControl(id);
    if (!control || !IsWindowVisible(control)) continue;
    const std::wstring kind = ClassOf(control);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool named = _wcsicmp(kind.c_str(), L"msctls_progress32") == 0 || _wcsicmp(kind.c_str(), L"Edit") == 0 ||
                       (_wcsicmp(kind.c_str(), L"Button") == 0 && (style & BS_TYPEMASK) != BS_GROUPBOX);
    if (!named) continue;
    IAccessible* object = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                     reinterpret_cast<void**>(&object));
    wchar_t failure[48];
    swprintf(failure, 48, L"<no object: 0x%08lX>", static_cast<unsigned long>(found));
    std::wstring name = failure;
    if (SUCCEEDED(found) && object) {
      VARIANT self;
      VariantInit(&self);
      self.vt = VT_I4;
      self.lVal = CHILDID_SELF;
      BSTR text = nullptr;
      name = SUCCEEDED(object->get_accName(self, &text)) && text ? std::wstring(text, SysStringLen(text)) : L"";
      SysFreeString(text);
      object->Release();
    }
    Say(L"ACCNAME " + ControlName(id) + L" " + Quoted(name));
  }
}

void Driver::WaitFolderDialog(double seconds) {
  HWND dialog = nullptr;
  Expect(WaitFor(seconds, [&] { return (dialog = FindFolderDialog()) != nullptr; }),
         L"no folder dialog within " + std::to_wstring(seconds) + L" s");
  // Up, and answering its own messages: its tree is filled and it has been placed.
  DWORD_PTR ignored = 0;
  Expect(WaitFor(seconds, [&] { return SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored) != 0; }),
         L"the folder dialog takes no messages");
  RECT box{};
  GetWindowRect(dialog, &box);
  Say(L"FOLDER-DIALOG " + std::to_wstring(box.left) + L" " + std::to_wstring(box.top) + L" " +
      std::to_wstring(box.right - box.left) + L" " + std::to_wstring(box.bottom - box.top));
}

void Driver::ExpectFolderDialog() {
  HWND dialog = FolderDialog();
  std::wstring buttons;
  bool onlyOkAndCancel = true, ok = false, cancel = false;
  for (HWND child : Descendants(dialog)) {
    if (CompareStringOrdinal(ClassOf(child).c_str(), -1, L"Button", -1, TRUE) != CSTR_EQUAL ||
        !IsWindowVisible(child))
      continue;
    buttons += L" " + Quoted(StoredText(child));
    const int id = GetDlgCtrlID(child);
    ok = ok || id == IDOK;
    cancel = cancel || id == IDCANCEL;
    onlyOkAndCancel = onlyOkAndCancel && (id == IDOK || id == IDCANCEL);
  }
  Say(L"BUTTONS" + buttons);
  Expect(ok && cancel && onlyOkAndCancel, L"the folder dialog's buttons are" + buttons + L", not OK and Cancel alone");

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  Expect(GetMonitorInfoW(MonitorFromWindow(Wizard(), MONITOR_DEFAULTTONEAREST), &monitor) != 0,
         L"the wizard's monitor cannot be asked");
  RECT box{};
  GetWindowRect(dialog, &box);
  const RECT& area = monitor.rcMonitor;
  const long left = area.left + ((area.right - area.left) - (box.right - box.left)) / 2;
  const long top = area.top + ((area.bottom - area.top) - (box.bottom - box.top)) / 2;
  auto point = [](long x, long y) { return std::to_wstring(x) + L"," + std::to_wstring(y); };
  Say(L"PLACE " + point(box.left, box.top) + L" MONITOR " + point(area.left, area.top) + L" " +
      point(area.right, area.bottom) + L" WORK " + point(monitor.rcWork.left, monitor.rcWork.top) + L" " +
      point(monitor.rcWork.right, monitor.rcWork.bottom));
  Expect(box.left == left && box.top == top, L"the folder dialog stands at " + point(box.left, box.top) +
                                                 L", not centred on the monitor at " + point(left, top));

  Expect(!IsWindowEnabled(Wizard()), L"the wizard takes input while the folder dialog is open");
  std::wstring others;
  for (HWND window : TopWindows(pid_, nullptr, nullptr, true))
    if (window != dialog && window != wizard_) others += L" " + ClassOf(window) + L" " + Quoted(StoredText(window));
  Expect(others.empty(), L"other windows are up beside the folder dialog:" + others);
  Say(L"FOLDER-DIALOG OK");
}

std::wstring Driver::TreeItemText(HWND tree, HTREEITEM item) {
  constexpr size_t kChars = 512;
  const ScopedProcess process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid_));
  if (!process.Valid()) throw Failure{L"the setup process's memory cannot be reached"};
  const SIZE_T size = sizeof(TVITEMW) + kChars * sizeof(wchar_t);
  void* remote = VirtualAllocEx(process.Get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) throw Failure{L"no memory in the setup process for a tree item"};
  struct Lent {
    HANDLE process;
    void* memory;
    ~Lent() { VirtualFreeEx(process, memory, 0, MEM_RELEASE); }
  } lent{process.Get(), remote};
  TVITEMW query{};
  query.mask = TVIF_TEXT | TVIF_HANDLE;
  query.hItem = item;
  query.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(TVITEMW));
  query.cchTextMax = kChars;
  SIZE_T moved = 0;
  DWORD_PTR answered = 0;
  if (!WriteProcessMemory(process.Get(), remote, &query, sizeof query, &moved) ||
      !SendMessageTimeoutW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, AnswerMs(5000),
                           &answered))
    throw Failure{L"the folder tree does not give an item's text"};
  std::wstring text(kChars, L'\0');
  if (!ReadProcessMemory(process.Get(), query.pszText, text.data(), kChars * sizeof(wchar_t), &moved))
    throw Failure{L"the folder tree's item text cannot be read"};
  text.resize(wcsnlen(text.c_str(), kChars));
  return text;
}

void Driver::ChooseFolder(const std::wstring& path, double seconds) {
  HWND dialog = FolderDialog();
  HWND tree = FolderTree(dialog);
  auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(tree, message, wParam, lParam, SMTO_ABORTIFHUNG, AnswerMs(5000), &result))
      throw Failure{L"the folder tree does not answer"};
    return reinterpret_cast<HTREEITEM>(result);
  };
  auto children = [&](HTREEITEM parent) {
    send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));  // the dialog fills it on its first expansion
    std::vector<HTREEITEM> found;
    for (HTREEITEM child = send(TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)); child;
         child = send(TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)))
      found.push_back(child);
    return found;
  };
  // The drive: an item "... (D:)" among the desktop's items or theirs (the computer's).
  Expect(path.size() >= 3 && path[1] == L':' && path[2] == L'\\', L"choose-folder takes a path such as D:\\Tools");
  const std::wstring drive = L"(" + path.substr(0, 2) + L")";
  HTREEITEM at = nullptr;
  HTREEITEM desktop = send(TVM_GETNEXTITEM, TVGN_ROOT, 0);
  std::vector<HTREEITEM> level = children(desktop);
  for (int depth = 0; depth < 2 && !at; ++depth) {
    std::vector<HTREEITEM> next;
    for (HTREEITEM item : level) {
      const std::wstring text = TreeItemText(tree, item);
      if (text.size() >= drive.size() &&
          CompareStringOrdinal(text.c_str() + text.size() - drive.size(), -1, drive.c_str(), -1, TRUE) == CSTR_EQUAL) {
        at = item;
        break;
      }
      if (depth == 0)
        for (HTREEITEM child : children(item)) next.push_back(child);
    }
    level = next;
  }
  Expect(at != nullptr, L"the folder tree shows no drive " + drive);
  // Then each folder of the path below it, by its name.
  for (size_t from = 3; from < path.size();) {
    size_t end = path.find(L'\\', from);
    const std::wstring name = path.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
    from = end == std::wstring::npos ? path.size() : end + 1;
    if (name.empty()) continue;
    HTREEITEM match = nullptr;
    for (HTREEITEM child : children(at))
      if (CompareStringOrdinal(TreeItemText(tree, child).c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) match = child;
    Expect(match != nullptr, L"the folder tree shows no " + Quoted(name) + L" in " + Quoted(path));
    at = match;
  }
  send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(at));
  Say(L"CHOSEN " + Quoted(TreeItemText(tree, at)));
  CloseFolderDialog(IDOK, seconds);
}

void Driver::CloseFolderDialog(int button, double seconds) {
  if (button) {
    HWND control = GetDlgItem(FolderDialog(), button);
    Expect(control && IsWindowEnabled(control), button == IDOK ? L"OK cannot be pressed" : L"Cancel cannot be pressed");
    PostMessageW(control, BM_CLICK, 0, 0);
  }
  Expect(WaitFor(seconds, [&] { return FindFolderDialog() == nullptr; }),
         L"the folder dialog is still open after " + std::to_wstring(seconds) + L" s");
  // The shell finishes its dialog on the wizard's thread (seconds under load) before the click
  // handler goes on: wait until the thread takes messages again.
  DWORD_PTR ignored = 0;
  Expect(WaitFor(seconds, [&] { return SendMessageTimeoutW(Wizard(), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored) != 0; }),
         L"the wizard takes no messages after its folder dialog");
  Say(L"FOLDER-DIALOG CLOSED");
}

void Driver::Layout() {
  HWND wizard = Wizard();
  for (int id = 1; id < static_cast<int>(std::size(kControlNames)); ++id) {
    HWND control = FindControl(id);
    if (!control) {
      Say(L"LAYOUT " + ControlName(id) + L" missing");
      continue;
    }
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, wizard, reinterpret_cast<POINT*>(&place), 2);
    Say(L"LAYOUT " + ControlName(id) + L" " + ClassOf(control) + L" " + std::to_wstring(place.left) + L" " +
        std::to_wstring(place.top) + L" " + std::to_wstring(place.right - place.left) + L" " +
        std::to_wstring(place.bottom - place.top) + L" " + YesNoText(OwnVisible(control)) + L" " +
        YesNoText(IsWindowVisible(control) != FALSE) + L" " + Quoted(TextOf(control)));
  }
  RECT client{};
  GetClientRect(wizard, &client);
  Say(L"LAYOUT InstallForm " + ClassOf(wizard) + L" 0 0 " + std::to_wstring(client.right) + L" " +
      std::to_wstring(client.bottom) + L" " + YesNoText(OwnVisible(wizard)) + L" " +
      YesNoText(IsWindowVisible(wizard) != FALSE) + L" " + Quoted(StoredText(wizard)));
}

void Driver::Dump() {
  if (!wizard_ || !IsWindow(wizard_)) {
    Say(L"DUMP no wizard window");
    return;
  }
  Say(L"DUMP page " + ActivePage());
  for (HWND child : Descendants(wizard_)) {
    std::wstring className = ClassOf(child);
    std::wstring text = CompareStringOrdinal(className.c_str(), -1, L"Edit", -1, TRUE) == CSTR_EQUAL
                            ? L"(edit)" : StoredText(child);
    Say(L"DUMP " + ControlName(GetDlgCtrlID(child)) + L" " + className + L" visible=" + YesNoText(OwnVisible(child)) +
        L" enabled=" + YesNoText(IsWindowEnabled(child) != FALSE) + L" " + Quoted(text.substr(0, 80)));
  }
  if (HWND box = FindMessageBox()) Say(L"DUMP message box " + Quoted(StoredText(box)) + L" " + Quoted(MessageBoxText(box)));
}

// One command line: blank-separated words, "quotes" keep blanks.
Words Split(const std::wstring& line) {
  Words words;
  std::wstring word;
  bool inWord = false, quoted = false;
  for (wchar_t c : line) {
    if (c == L'"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == L' ' || c == L'\t' || c == L'\r')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::vector<std::wstring> ScriptLines(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) throw Failure{L"cannot read " + path};
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  fclose(file);
  std::vector<std::wstring> lines;
  std::wstring text = Wide(bytes);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring syncDir;
  std::vector<std::wstring> lines;
  try {
    for (int i = 1; i < argc; ++i) {
      std::wstring a = argv[i];
      if (a == L"--sync" && i + 1 < argc) {
        syncDir = argv[++i];
      } else if (a == L"--time-scale" && i + 1 < argc) {
        g_timeScale = std::max(1.0, _wtof(argv[++i]));
      } else if (a == L"-f" && i + 1 < argc) {
        std::vector<std::wstring> more = ScriptLines(argv[++i]);
        lines.insert(lines.end(), more.begin(), more.end());
      } else {
        lines.push_back(a);
      }
    }
  } catch (const Failure& failure) {
    Say(L"FAIL " + failure.why);
    return 2;
  }
  if (lines.empty()) {
    Say(L"usage: kestu-uidriver [--sync DIR] [--time-scale K] -f SCRIPT | \"COMMAND ARGS\"...");
    return 2;
  }

  Driver driver(syncDir);
  for (size_t n = 0; n < lines.size(); ++n) {
    Words words = Split(lines[n]);
    if (words.empty() || words[0][0] == L'#') continue;
    try {
      driver.Run(words);
    } catch (const Failure& failure) {
      Say(L"FAIL " + std::to_wstring(n + 1) + L" (" + OneLine(lines[n]) + L"): " + failure.why);
      driver.Dump();
      return 1;
    }
  }
  Say(L"DONE");
  return 0;
}
