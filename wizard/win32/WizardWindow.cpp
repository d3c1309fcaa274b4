#include "wizard/win32/WizardWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "support/os/win32/WinText.h"
#include "wizard/win32/AccessibleNames.h"
#include "wizard/win32/FolderDialog.h"
#include "wizard/win32/Pictures.h"

namespace kestu {

namespace {

// Window classes of the containers and pictures (the other controls are the system's).
constexpr wchar_t kFormClass[] = L"TInstallForm";
constexpr wchar_t kPanelClass[] = L"KestuPanel";
constexpr wchar_t kPageControlClass[] = L"KestuPageControl";
constexpr wchar_t kTabSheetClass[] = L"KestuTabSheet";
constexpr wchar_t kImageClass[] = L"KestuImage";

// The page frame's border around the page area (tabs hidden: no tab row).
constexpr int kPageFrameInset = 4;

constexpr ControlId kPageSheets[kPagesPerWizard] = {ControlId::WelcomeTabSheet, ControlId::LisenseTabSheet,
                                                   ControlId::DirTabSheet, ControlId::ProcessTabSheet,
                                                   ControlId::OverTabSheet};

struct ClickBinding {
  ControlId button;
  void (InstallForm::*handler)();
};
constexpr ClickBinding kClickBindings[] = {
    {ControlId::NextStepBtn, &InstallForm::NextStepBtnClick},
    {ControlId::LastStepBtn, &InstallForm::LastStepBtnClick},
    {ControlId::CancelBtn, &InstallForm::CancelBtnClick},
    {ControlId::OverBtn, &InstallForm::OverBtnClick},
    {ControlId::BrowseBtn, &InstallForm::BrowseBtnClick},
};

bool TakesFocus(const ControlRow& row) {
  switch (row.kind) {
    case ControlKind::Panel:
    case ControlKind::PageControl:
    case ControlKind::Button:
    case ControlKind::Edit:
    case ControlKind::Memo:
    case ControlKind::CheckBox:
      return row.tabOrder >= 0;
    default:
      return false;
  }
}

const ControlRow& Row(ControlId id) { return *FindControlRow(id); }

Text WindowText(HWND window) {
  Text text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, reinterpret_cast<wchar_t*>(&text[0]),
                                                 static_cast<int>(text.size()))));
  return text;
}

// Memos take the focus without selecting their whole text and let Tab move on: a multi-line
// edit asks for every key (Tab included), a read-only memo needs only the arrows to scroll.
LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message == WM_GETDLGCODE) result &= ~static_cast<LRESULT>(DLGC_HASSETSEL | DLGC_WANTTAB | DLGC_WANTALLKEYS);
  return result;
}

}  // namespace

WizardWindow::WizardWindow(HINSTANCE instance, WindowsServices& os, WindowModel& model)
    : instance_(instance),
      os_(os),
      model_(model),
      whiteBrush_(CreateSolidBrush(RGB(255, 255, 255))),
      measureDc_(CreateCompatibleDC(nullptr)) {
  {
    ScopedGetDC screen(nullptr);
    dpi_ = GetDeviceCaps(screen.Get(), LOGPIXELSY);
  }
  for (Picture picture : {Picture::Welcome, Picture::Header})
    pictures_[static_cast<size_t>(picture)] = LoadPicture(picture, dpi_);
  RegisterClasses();

  // Fixed size: caption with system menu and close box only; centred on the screen.
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  RECT frame{0, 0, Scale(kWindowClientWidth), Scale(kWindowClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  form_window_ = CreateWindowExW(0, kFormClass, Wide(model_.Caption(ControlId::InstallForm)), style,
                                 (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                 instance_, this);
  CreateControls();
  model_.SetObserver(this);
}

WizardWindow::~WizardWindow() {
  model_.SetObserver(nullptr);
  Destroy();
}

void WizardWindow::Destroy() {
  if (!form_window_) return;
  model_.SetObserver(nullptr);
  DestroyWindow(form_window_);
  form_window_ = nullptr;
  controls_.fill(nullptr);
  progressMaximumShown_ = -1;
}

void WizardWindow::RegisterClasses() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = WindowProc;
  type.hInstance = instance_;
  type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  for (const wchar_t* name : {kPanelClass, kPageControlClass, kTabSheetClass, kImageClass}) {
    type.lpszClassName = name;
    RegisterClassExW(&type);
  }
  // The window shows the program's icon.
  type.lpszClassName = kFormClass;
  type.hIcon = LoadIconW(instance_, L"MAINICON");
  type.hIconSm = static_cast<HICON>(LoadImageW(instance_, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
  RegisterClassExW(&type);
}

HWND WizardWindow::WindowParent(const ControlRow& row) const {
  if (row.parent == ControlId::InstallForm) return form_window_;
  const ControlRow& parent = Row(row.parent);
  // A group box draws a frame; the controls in it are children of its page.
  if (parent.kind == ControlKind::GroupBox) return WindowParent(parent);
  return Control(row.parent);
}

RECT WizardWindow::ControlRect(const ControlRow& row) const {
  int left = Scale(row.left), top = Scale(row.top);
  int width = Scale(row.width), height = Scale(row.height);
  if (row.align == Align::Bottom) top = Scale(kWindowClientHeight) - height;
  if (row.align == Align::Client) height = Scale(kWindowClientHeight) - Scale(Row(ControlId::BottomPanel).height);
  if (row.parent != ControlId::InstallForm) {
    const ControlRow& parent = Row(row.parent);
    if (parent.kind == ControlKind::GroupBox) {
      RECT box = ControlRect(parent);
      left += box.left;
      top += box.top;
    } else if (parent.kind == ControlKind::PageControl) {
      left += Scale(kPageFrameInset);
      top += Scale(kPageFrameInset);
    }
  }
  return RECT{left, top, left + width, top + height};
}

HFONT WizardWindow::Font(const ControlRow& row) {
  const bool bold = (row.flags & kBold) != 0;
  ScopedFont& font = fonts_[{row.fontHeight, bold}];
  if (!font.Valid())
    font.Reset(CreateFontW(-Scale(row.fontHeight), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Tahoma"));
  return font.Get();
}

namespace {

// How each kind of control is made: its window class, styles and extended styles (the memos'
// border and scroll bar come from their flags).
struct KindOfWindow {
  ControlKind kind;
  const wchar_t* windowClass;
  DWORD style;
  DWORD extended;
};
constexpr KindOfWindow kKindsOfWindow[] = {
    {ControlKind::Panel, kPanelClass, 0, WS_EX_CONTROLPARENT},
    {ControlKind::PageControl, kPageControlClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT},
    // No WS_CLIPCHILDREN: the page paints its ground under the group box, which draws only its
    // frame and caption.
    {ControlKind::TabSheet, kTabSheetClass, 0, WS_EX_CONTROLPARENT},
    // Labels never wrap: a caption drawn in a place narrower than its text shows its beginning,
    // not its first words with the rest wrapped out of sight.
    {ControlKind::Label, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0},
    {ControlKind::Button, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0},
    {ControlKind::Image, kImageClass, 0, 0},
    {ControlKind::Memo, L"EDIT", ES_MULTILINE | ES_READONLY | WS_TABSTOP, 0},
    {ControlKind::GroupBox, L"BUTTON", BS_GROUPBOX, 0},
    {ControlKind::Edit, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE},
    {ControlKind::ProgressBar, PROGRESS_CLASSW, 0, 0},
    {ControlKind::CheckBox, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0},
};

// The page a control lies on (its tab sheet, itself for a sheet); ControlId::Count for the
// window, the strip, the page control and the strip's controls.
ControlId SheetOf(const ControlRow& row) {
  for (const ControlRow* at = &row; at && at->id != ControlId::InstallForm; at = FindControlRow(at->parent))
    if (at->kind == ControlKind::TabSheet) return at->id;
  return ControlId::Count;
}

}  // namespace

// The window, the strip and the first page are made with the window; every other page when it
// is first shown (most runs never go back, and a page that is not made costs nothing at start).
void WizardWindow::CreateControls() {
  const ControlId first = kPageSheets[static_cast<int>(model_.ActivePage())];
  for (int i = 0; i < kWindowLayoutCount; ++i) {
    const ControlId sheet = SheetOf(kWindowLayout[i]);
    if (kWindowLayout[i].kind != ControlKind::Form && (sheet == ControlId::Count || sheet == first))
      CreateControl(kWindowLayout[i]);
  }
  pagesBuilt_[static_cast<size_t>(model_.ActivePage())] = true;
  ArrangeTabOrder();
  ShowWindow(Control(first), SW_SHOW);
}

void WizardWindow::BuildPage(Page page) {
  if (std::exchange(pagesBuilt_[static_cast<size_t>(page)], true)) return;
  const ControlId sheet = kPageSheets[static_cast<int>(page)];
  for (int i = 0; i < kWindowLayoutCount; ++i)
    if (SheetOf(kWindowLayout[i]) == sheet) CreateControl(kWindowLayout[i]);
  ArrangeTabOrder();
}

// One control as the model has it now; a page is made hidden and shown once it is complete.
void WizardWindow::CreateControl(const ControlRow& row) {
  const ControlState& state = model_.Control(row.id);
  const KindOfWindow* kind = nullptr;
  for (const KindOfWindow& k : kKindsOfWindow)
    if (k.kind == row.kind) kind = &k;
  if (!kind) return;
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind->style;
  DWORD extended = kind->extended;
  if (row.kind == ControlKind::Memo) {
    if (row.flags & kVScroll) style |= WS_VSCROLL;
    if (!(row.flags & kNoBorder)) extended |= WS_EX_CLIENTEDGE;
  }
  if (state.visible && row.kind != ControlKind::TabSheet) style |= WS_VISIBLE;
  if (!state.enabled) style |= WS_DISABLED;

  RECT place = ControlRect(row);
  HWND control = CreateWindowExW(extended, kind->windowClass, Wide(state.caption), style, place.left, place.top,
                                 place.right - place.left, place.bottom - place.top, WindowParent(row),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance_, this);
  controls_[static_cast<size_t>(row.id)] = control;
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font(row)), FALSE);
  if (const ControlId label = NameLabelOf(row.id); label != ControlId::Count) NameAfterLabel(control, Control(label));
  switch (row.kind) {
    case ControlKind::Label:
      FitLabel(row.id);
      break;
    case ControlKind::Memo:
      SetWindowSubclass(control, MemoProc, 0, 0);
      break;
    case ControlKind::CheckBox:
      SendMessageW(control, BM_SETCHECK, state.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case ControlKind::ProgressBar:
      ProgressChanged(model_.ProgressPosition(), model_.ProgressMaximum());
      break;
    default:
      break;
  }
}

// Keyboard order follows the order of the siblings: the controls that take the focus come
// first, in their tab order (a group box's controls at the group box's place), then the rest
// front to back, so that a label lies over the picture it is drawn on.
void WizardWindow::ArrangeTabOrder() {
  struct Entry {
    HWND window;
    bool focus;
    int key;
  };
  std::map<HWND, std::vector<Entry>> siblings;
  for (int i = 0; i < kWindowLayoutCount; ++i) {
    const ControlRow& row = kWindowLayout[i];
    if (row.kind == ControlKind::Form || !Control(row.id)) continue;
    int key = -i;
    if (TakesFocus(row)) {
      key = row.tabOrder * 100;
      if (row.parent != ControlId::InstallForm && Row(row.parent).kind == ControlKind::GroupBox)
        key = Row(row.parent).tabOrder * 100 + row.tabOrder + 1;
    }
    siblings[WindowParent(row)].push_back({Control(row.id), TakesFocus(row), key});
  }
  for (auto& group : siblings) {
    std::vector<Entry>& entries = group.second;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.focus != b.focus ? a.focus : a.key < b.key;
    });
    for (const Entry& entry : entries)
      SetWindowPos(entry.window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// Labels size themselves to their text and never wrap. Captions are measured on one memory
// device context for the window's life: a window's own context costs the window system a
// round trip each time, and the copy page changes its caption about a hundred times.
void WizardWindow::FitLabel(ControlId id) {
  HWND label = Control(id);
  Text text = WindowText(label);
  RECT extent{0, 0, 0, 0};
  {
    ScopedSelectObject labelFont(measureDc_.Get(), Font(Row(id)));
    DrawTextW(measureDc_.Get(), Wide(text), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  }
  SetWindowPos(label, nullptr, 0, 0, std::max<int>(extent.right, 1), Scale(Row(id).height),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The static and progress controls draw themselves inside the calls that change them (Wine's
// do: a caption at the label's old width, a bar inside PBM_SETPOS), which would paint the copy
// page outside its message passes and, for a label that then grows, leave the part drawn at the
// old width on screen as if it were valid. The change is made with the control's drawing
// switched off; what it covered before and after is drawn in the next message pass.
void WizardWindow::ChangeUndrawn(HWND control, const std::function<void()>& change) {
  if (!(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE)) {  // redrawing on would show it
    change();
    return;
  }
  HWND parent = GetParent(control);
  auto place = [&] {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  };
  RECT before = place();
  SendMessageW(control, WM_SETREDRAW, FALSE, 0);
  change();
  SendMessageW(control, WM_SETREDRAW, TRUE, 0);
  RECT after = place(), both;
  UnionRect(&both, &before, &after);
  RedrawWindow(parent, &both, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void WizardWindow::ControlChanged(ControlId id) {
  HWND control = Control(id);
  if (!control) return;
  const ControlRow& row = Row(id);
  const ControlState& state = model_.Control(id);
  if (row.kind != ControlKind::Image && row.kind != ControlKind::TabSheet && WindowText(control) != state.caption) {
    if (row.kind == ControlKind::Label) {
      ChangeUndrawn(control, [&] {
        SetWindowTextW(control, Wide(state.caption));
        FitLabel(id);
      });
    } else {
      SetWindowTextW(control, Wide(state.caption));
    }
  }
  bool reachChanged = false;
  if (row.kind != ControlKind::TabSheet && (IsWindowVisible(control) != FALSE) != state.visible) {
    ShowWindow(control, state.visible ? SW_SHOW : SW_HIDE);
    reachChanged = true;
  }
  if ((IsWindowEnabled(control) != FALSE) != state.enabled) {
    EnableWindow(control, state.enabled);
    reachChanged = true;
  }
  if (row.kind == ControlKind::CheckBox)
    SendMessageW(control, BM_SETCHECK, state.checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (row.kind == ControlKind::Image) InvalidateRect(control, nullptr, TRUE);
  // Only a control shown, hidden, enabled or disabled can take the focus's place away; a new
  // caption cannot (and the copy page changes its caption about a hundred times, each check
  // costing the window system a search through the tab order).
  if (reachChanged) KeepFocusUsable();
}

void WizardWindow::ActivePageChanged(Page page) {
  BuildPage(page);
  HWND shown = Control(kPageSheets[static_cast<int>(page)]);
  ShowWindow(shown, SW_SHOW);
  for (ControlId sheet : kPageSheets)
    if (Control(sheet) && Control(sheet) != shown) ShowWindow(Control(sheet), SW_HIDE);
  KeepFocusUsable();
}

// A control hidden or disabled while it had the focus leaves the keyboard nowhere (Windows
// hands the focus to its parent or to no window): the focus goes to the first control in the
// tab order that can take it, or to the window itself, so that Tab and Enter keep working.
void WizardWindow::KeepFocusUsable() {
  if (!form_window_ || GetActiveWindow() != form_window_) return;
  auto usable = [this](HWND window) {
    const ControlRow* row = FindControlRow(FocusedControl(window));
    return row && TakesFocus(*row) && row->kind != ControlKind::Panel && row->kind != ControlKind::PageControl &&
           IsWindowVisible(window) && IsWindowEnabled(window);
  };
  if (usable(GetFocus())) return;
  HWND first = GetNextDlgTabItem(form_window_, nullptr, FALSE);
  SetFocus(usable(first) ? first : form_window_);
}

void WizardWindow::ProgressChanged(int position, int maximum) {
  HWND bar = Control(ControlId::ProgressBar);
  if (!bar) return;
  ChangeUndrawn(bar, [&] {
    if (maximum != progressMaximumShown_) {
      SendMessageW(bar, PBM_SETRANGE32, 0, maximum);
      progressMaximumShown_ = maximum;
    }
    SendMessageW(bar, PBM_SETPOS, position, 0);
  });
}

void WizardWindow::ShowMessage(const Text& text) { os_.MessageBox(Window(), text, kApplicationTitle, kMbOk); }

int WizardWindow::AskOkCancel(const Text& text, const Text& caption) {
  return os_.MessageBox(Window(), text, caption, kMbOkCancel);
}

void WizardWindow::ShowErrorReport(const Text& text) {
  os_.MessageBox(Window(), text, kApplicationTitle, kMbOk | kMbIconError);
}

Text WizardWindow::BrowseForFolder(const Text& instruction) {
  return kestu::BrowseForFolder(form_window_, instruction);
}

void WizardWindow::Terminate() { PostQuitMessage(0); }

void WizardWindow::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // The quit request is kept for the message loop: the handler that let messages through
    // runs to its end first.
    if (message.message == WM_QUIT) {
      quitRequested_ = true;
      break;
    }
    Deliver(message);
  }
}

// WM_KEYDOWN to WM_DEADCHAR: the plain keys and their characters; the system keys (Alt+F4, F10)
// are not typed text and keep their meaning.
void WizardWindow::DiscardTypedKeys() {
  MSG message;
  while (PeekMessageW(&message, nullptr, WM_KEYDOWN, WM_DEADCHAR, PM_REMOVE)) {
  }
}

// One message of either loop: the window's own keys first, then the dialog manager's tab
// navigation and the control's own handling.
void WizardWindow::Deliver(MSG& message) {
  // Painting never moves the focus: the copy's message passes are mostly paints, and each
  // look at the focus is a request to the window system.
  const bool mayMoveFocus = message.message != WM_PAINT;
  if (mayMoveFocus) FollowFocus();
  if (HandleDialogKey(message)) return;
  if (!IsDialogMessageW(form_window_, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (mayMoveFocus) FollowFocus();
}

ControlId WizardWindow::FocusedControl(HWND focus) const {
  if (!focus || !IsChild(form_window_, focus)) return ControlId::Count;
  const int id = GetDlgCtrlID(focus);
  if (id < 0 || id >= static_cast<int>(kControlCount) || controls_[static_cast<size_t>(id)] != focus)
    return ControlId::Count;
  return static_cast<ControlId>(id);
}

// Enter and Esc are answered here rather than by the dialog manager, which would ask the window
// for a default button and else send IDOK or IDCANCEL (numbers that are also control IDs).
bool WizardWindow::HandleDialogKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || !form_window_) return false;
  if (message.hwnd != form_window_ && !IsChild(form_window_, message.hwnd)) return false;
  const DialogKey key = message.wParam == VK_RETURN   ? DialogKey::Enter
                        : message.wParam == VK_ESCAPE ? DialogKey::Escape
                                                      : DialogKey::Other;
  HWND focus = GetFocus();
  switch (EffectOfKey(key, FocusedControl(focus))) {
    case KeyEffect::PassOn:
      return false;
    case KeyEffect::Ignore:
      return true;
    case KeyEffect::ClickFocused:
      if (IsWindowVisible(focus) && IsWindowEnabled(focus))
        SendMessageW(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                     reinterpret_cast<LPARAM>(focus));
      return true;
  }
  return true;
}

// The focused push button looks like the default one; when the focus leaves the buttons no
// button does (the stored description names no default button).
void WizardWindow::FollowFocus() {
  if (!form_window_) return;
  HWND focus = GetFocus();
  HWND wanted = ShowsAsDefault(FocusedControl(focus)) ? focus : nullptr;
  if (wanted == defaultButton_) return;
  if (defaultButton_ && IsWindow(defaultButton_)) SendMessageW(defaultButton_, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  if (wanted) SendMessageW(wanted, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  defaultButton_ = wanted;
}

void WizardWindow::RunMessageLoop() {
  if (showMainForm_) {
    ShowWindow(form_window_, SW_SHOWNORMAL);
    UpdateWindow(form_window_);
    if (HWND first = GetNextDlgTabItem(form_window_, nullptr, FALSE)) SetFocus(first);
    FollowFocus();
  }
  MSG message;
  while (!quitRequested_) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    Deliver(message);
  }
}

// What the user typed or ticked; a page not made yet holds what the model holds.
void WizardWindow::PullUserInput() {
  if (HWND edit = Control(ControlId::InstallDir)) {
    Text folder = WindowText(edit);
    if (folder != model_.InstallDir()) model_.SetCaption(ControlId::InstallDir, folder);
  }
  for (ControlId box : {ControlId::Run, ControlId::VistaHome}) {
    if (!Control(box)) continue;
    bool ticked = SendMessageW(Control(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (ticked != model_.Checked(box)) model_.SetChecked(box, ticked);
  }
}

void WizardWindow::Dispatch(void (InstallForm::*handler)()) {
  if (!form_) return;
  PullUserInput();
  RunHandler(*this, [this, handler] { (form_->*handler)(); });
}

void WizardWindow::ClickButton(ControlId id) {
  for (const ClickBinding& binding : kClickBindings)
    if (binding.button == id) Dispatch(binding.handler);
}

HBRUSH WizardWindow::StaticColours(HDC dc, HWND control) {
  const auto id = static_cast<ControlId>(GetDlgCtrlID(control));
  const ControlRow* row = FindControlRow(id);
  if (!row) return GetSysColorBrush(COLOR_BTNFACE);
  SetBkMode(dc, TRANSPARENT);
  const bool grey = (row->flags & kGreyText) && !IsWindowEnabled(control);
  SetTextColor(dc, GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  if (row->kind == ControlKind::Memo) {
    SetBkMode(dc, OPAQUE);
    if (row->flags & kWhite) {
      SetBkColor(dc, RGB(255, 255, 255));
      return whiteBrush_.Get();
    }
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  // A label over a picture shows the picture behind its text.
  if (row->kind == ControlKind::Label) {
    RECT label = ControlRect(*row);
    for (int i = 0; i < kWindowLayoutCount; ++i) {
      const ControlRow& under = kWindowLayout[i];
      if (under.id == row->id) break;
      if (under.kind != ControlKind::Image || under.parent != row->parent) continue;
      RECT image = ControlRect(under), overlap;
      HBRUSH brush = GroundBrush(model_.PictureOf(under.id));
      if (brush && IntersectRect(&overlap, &label, &image)) {
        SetBrushOrgEx(dc, image.left - label.left, image.top - label.top, nullptr);
        return brush;
      }
    }
  }
  // Otherwise the ground of the page (white) or of the strip (button face).
  const ControlRow* parent = FindControlRow(row->parent);
  while (parent && parent->kind == ControlKind::GroupBox) parent = FindControlRow(parent->parent);
  return GetSysColorBrush(parent && parent->kind == ControlKind::TabSheet ? COLOR_WINDOW : COLOR_BTNFACE);
}

// What a label over a picture shows behind its text: the page's ground as painted under the
// labels, the picture in the place of the image that carries it in the stored description and
// the page colour around it, from the image's top-left corner over a whole page. The brush
// never repeats the picture inside a page, wherever a label reaches.
HBRUSH WizardWindow::GroundBrush(Picture picture) {
  if (picture == Picture::None) return nullptr;
  ScopedBrush& brush = groundBrushes_[static_cast<size_t>(picture)];
  HBITMAP bitmap = pictures_[static_cast<size_t>(picture)].Get();
  if (brush.Valid() || !bitmap) return brush.Get();
  const ControlRow* image = nullptr;
  for (int i = 0; i < kWindowLayoutCount && !image; ++i)
    if (kWindowLayout[i].kind == ControlKind::Image && kWindowLayout[i].picture == picture) image = &kWindowLayout[i];
  const ControlRow& page = Row(ControlId::WelcomeTabSheet);
  if (!image) return nullptr;
  ScopedGetDC screen(nullptr);
  ScopedBitmap ground(CreateCompatibleBitmap(screen.Get(), Scale(page.width), Scale(page.height)));
  ScopedCompatibleDC target(CreateCompatibleDC(screen.Get())), source(CreateCompatibleDC(screen.Get()));
  {
    ScopedSelectObject onTarget(target.Get(), ground.Get());
    ScopedSelectObject onSource(source.Get(), bitmap);
    RECT all{0, 0, Scale(page.width), Scale(page.height)};
    FillRect(target.Get(), &all, GetSysColorBrush(COLOR_WINDOW));
    BITMAP size{};
    GetObjectW(bitmap, sizeof(size), &size);
    BitBlt(target.Get(), 0, 0, std::min<LONG>(size.bmWidth, Scale(image->width)),
           std::min<LONG>(size.bmHeight, Scale(image->height)), source.Get(), 0, 0, SRCCOPY);
  }
  brush.Reset(CreatePatternBrush(ground.Get()));
  return brush.Get();
}

void WizardWindow::PaintContainer(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  const ControlRow* row = window == form_window_ ? nullptr : FindControlRow(static_cast<ControlId>(GetDlgCtrlID(window)));
  const ControlKind kind = row ? row->kind : ControlKind::Form;
  const bool onPage = kind == ControlKind::TabSheet || kind == ControlKind::Image;
  FillRect(dc, &client, GetSysColorBrush(onPage ? COLOR_WINDOW : COLOR_BTNFACE));
  if (kind == ControlKind::Panel) DrawEdge(dc, &client, BDR_RAISEDINNER, BF_RECT);
  if (kind == ControlKind::PageControl) {
    const ControlRow& sheet = Row(ControlId::WelcomeTabSheet);
    RECT area{0, 0, Scale(sheet.width), Scale(sheet.height)};
    OffsetRect(&area, Scale(kPageFrameInset), Scale(kPageFrameInset));
    InflateRect(&area, 1, 1);
    FrameRect(dc, &area, GetSysColorBrush(COLOR_BTNSHADOW));
  }
  if (kind == ControlKind::Image) {
    HBITMAP bitmap = pictures_[static_cast<size_t>(model_.PictureOf(row->id))].Get();
    BITMAP size{};
    if (bitmap && GetObjectW(bitmap, sizeof(size), &size)) {
      // From the top-left corner, at the screen's resolution; the control cuts off what does
      // not fit.
      ScopedCompatibleDC source(CreateCompatibleDC(dc));
      ScopedSelectObject picture(source.Get(), bitmap);
      BitBlt(dc, 0, 0, std::min<LONG>(size.bmWidth, client.right), std::min<LONG>(size.bmHeight, client.bottom),
             source.Get(), 0, 0, SRCCOPY);
    }
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK WizardWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WizardWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return self ? self->HandleMessage(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT WizardWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const auto id = static_cast<size_t>(LOWORD(wParam));
      if (HIWORD(wParam) == BN_CLICKED && id < kControlCount && lParam &&
          reinterpret_cast<HWND>(lParam) == controls_[id])
        ClickButton(static_cast<ControlId>(id));
      return 0;
    }
    case WM_CTLCOLORSTATIC:  // labels, check boxes, group box, and the memos (read-only edits)
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(StaticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_CTLCOLOREDIT: {
      // A memo made editable would ask here; the edit box keeps the system's colours.
      const ControlRow* row = FindControlRow(static_cast<ControlId>(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))));
      if (row && row->kind == ControlKind::Memo)
        return reinterpret_cast<LRESULT>(StaticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
      break;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills the whole client area
    case WM_PAINT:
      PaintContainer(window);
      return 0;
    case WM_CLOSE:
      // Every close request goes through the logic; the window itself is destroyed only
      // when the program ends, never under a running handler.
      if (window == form_window_ && form_) RunHandler(*this, [this] { form_->Close(); });
      return 0;
    case WM_ACTIVATE:
      if (window != form_window_) break;
      // The focus comes back to the control that had it (after a message box, say).
      if (LOWORD(wParam) == WA_INACTIVE) {
        focusBeforeDeactivation_ = GetFocus();
      } else if (focusBeforeDeactivation_ && IsWindowVisible(focusBeforeDeactivation_) &&
                 IsWindowEnabled(focusBeforeDeactivation_)) {
        SetFocus(focusBeforeDeactivation_);
        return 0;
      } else {
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        KeepFocusUsable();
        return result;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace kestu
