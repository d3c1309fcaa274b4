// kestu-uihook.dll: the UI driver's hook procedures, run by Windows inside the wizard's thread
// (tests/e2e/uidriver/UiHook.h). They stop that thread where the driver asked, at a message of the
// run itself, so that the stop cannot come too early or too late, and they tell when the thread
// has handled every message waiting for it and its drawing is on the display.
#include <windows.h>
#include <commctrl.h>

#include <cwchar>
#include <string>

#include "tests/e2e/uidriver/UiHook.h"

namespace {

using kestu::uihook::Mode;
using kestu::uihook::ObjectName;
using kestu::uihook::Shared;

// The driver's objects, opened once in the wizard's process.
struct Link {
  Shared* shared = nullptr;
  HANDLE held = nullptr, go = nullptr, settled = nullptr, driver = nullptr;
};

Link& Open() {
  static Link link;
  static bool tried = false;
  if (tried) return link;
  tried = true;
  const DWORD thread = GetCurrentThreadId();
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, ObjectName(thread, kestu::uihook::kSection).c_str());
  if (!section) return link;
  auto* shared = static_cast<Shared*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
  auto event = [&](const wchar_t* what) {
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ObjectName(thread, what).c_str());
  };
  link.held = event(kestu::uihook::kHeld);
  link.go = event(kestu::uihook::kGo);
  link.settled = event(kestu::uihook::kSettled);
  link.driver = shared ? OpenProcess(SYNCHRONIZE, FALSE, shared->driverPid) : nullptr;
  if (shared && link.held && link.go && link.settled && link.driver) link.shared = shared;
  return link;
}

// Wine draws into a surface of the window and hands it to the X server when the thread finds no
// message waiting: a look for a message that is never sent does that here. Reading a pixel of
// the screen then is a round trip to the X server, which has taken everything handed to it
// before once it answers.
void PutDrawingOnScreen() {
  MSG message;
  PeekMessageW(&message, nullptr, Open().shared->settleMessage, Open().shared->settleMessage, PM_NOREMOVE);
  HDC screen = GetDC(nullptr);
  GetPixel(screen, 0, 0);
  ReleaseDC(nullptr, screen);
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[256] = {};
  int n = InternalGetWindowText(window, buffer, 256);
  return std::wstring(buffer, n > 0 ? n : 0);
}

void Copy(wchar_t (&to)[256], const std::wstring& text) { wcsncpy(to, text.c_str(), 255); }

// Tells the driver what the window shows and waits until it lets the thread go (or ends).
void Hold(Link& link, const wchar_t* next) {
  Shared& shared = *link.shared;
  shared.mode = static_cast<LONG>(Mode::None);
  Copy(shared.shown, TextOf(shared.status));
  Copy(shared.next, next ? next : L"");
  shared.position = static_cast<LONG>(SendMessageW(shared.bar, PBM_GETPOS, 0, 0));
  shared.low = static_cast<LONG>(SendMessageW(shared.bar, PBM_GETRANGE, TRUE, 0));
  shared.high = static_cast<LONG>(SendMessageW(shared.bar, PBM_GETRANGE, FALSE, 0));
  PutDrawingOnScreen();
  SetEvent(link.held);
  HANDLE ends[] = {link.go, link.driver};
  WaitForMultipleObjects(2, ends, FALSE, INFINITE);
}

bool IsStatusCaption(Link& link, HWND window, UINT message) {
  if (!link.shared || message != WM_SETTEXT || GetDlgCtrlID(window) != link.shared->statusId) return false;
  if (link.shared->status != window) {
    link.shared->status = window;
    link.shared->bar = GetDlgItem(GetParent(window), link.shared->barId);
  }
  return true;
}

UINT_PTR g_settleTimer = 0;

}  // namespace

extern "C" {

// Before a sent message reaches its window.
__declspec(dllexport) LRESULT CALLBACK KestuCallWndProc(int code, WPARAM wParam, LPARAM lParam) {
  const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
  Link& link = Open();
  if (code == HC_ACTION && link.shared) {
    Shared& shared = *link.shared;
    if (IsStatusCaption(link, m->hwnd, m->message) && shared.mode == static_cast<LONG>(Mode::HoldWhileShowing) &&
        TextOf(shared.status) == shared.caption)
      Hold(link, reinterpret_cast<const wchar_t*>(m->lParam));
    // Timers come after every sent, posted and input message and every paint: when this one is
    // taken, the thread has handled all that was waiting for it.
    else if (m->message == shared.settleMessage && !g_settleTimer)
      g_settleTimer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, nullptr);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// After a sent message was handled by its window.
__declspec(dllexport) LRESULT CALLBACK KestuCallWndRetProc(int code, WPARAM wParam, LPARAM lParam) {
  const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  Link& link = Open();
  if (code == HC_ACTION && IsStatusCaption(link, m->hwnd, m->message) &&
      link.shared->mode == static_cast<LONG>(Mode::HoldOnceSet) && TextOf(link.shared->status) == link.shared->caption)
    Hold(link, nullptr);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A message taken from the queue (GetMessage, or PeekMessage with PM_REMOVE).
__declspec(dllexport) LRESULT CALLBACK KestuGetMsgProc(int code, WPARAM wParam, LPARAM lParam) {
  auto* m = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && g_settleTimer && m->message == WM_TIMER && !m->hwnd &&
      m->wParam == g_settleTimer) {
    KillTimer(nullptr, g_settleTimer);
    g_settleTimer = 0;
    m->message = WM_NULL;  // the program never sees it
    PutDrawingOnScreen();
    if (Open().shared) SetEvent(Open().settled);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Sets the three hooks on the thread; false (with the system's error) when one cannot be set.
__declspec(dllexport) BOOL KestuUiHookInstall(DWORD threadId, HHOOK* hooks) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&KestuUiHookInstall), &self);
  hooks[0] = SetWindowsHookExW(WH_CALLWNDPROC, KestuCallWndProc, self, threadId);
  hooks[1] = SetWindowsHookExW(WH_CALLWNDPROCRET, KestuCallWndRetProc, self, threadId);
  hooks[2] = SetWindowsHookExW(WH_GETMESSAGE, KestuGetMsgProc, self, threadId);
  return hooks[0] && hooks[1] && hooks[2];
}

}  // extern "C"
