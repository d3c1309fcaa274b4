// What the UI driver and its hook DLL (kestu-uihook.dll) share. The driver sets the hooks on the
// wizard's thread; Windows runs a hook procedure in the thread that receives the message, so the
// DLL is mapped into setup.exe's process and stops that thread exactly where the driver asked,
// with no change to setup.exe. The two talk through a named section and three named events,
// named after the wizard's thread.
#pragma once

#include <windows.h>

#include <string>

namespace kestu::uihook {

enum class Mode : LONG {
  None = 0,
  // Hold inside the next WM_SETTEXT to the status label while it shows `caption` (the caption was
  // set, the run's message pass after it has painted it, the run has done that step's work).
  HoldWhileShowing = 1,
  // Hold right after the status label has taken the text `caption` (WM_SETTEXT handled).
  HoldOnceSet = 2,
};

struct Shared {
  volatile LONG mode;         // Mode; the hook sets it back to None when it holds
  DWORD driverPid;            // a held thread goes on when the driver's process ends
  int statusId, barId;        // the status label's and the bar's control IDs
  // The two controls, found by the hook at the first caption the status label takes: the wizard
  // makes a page when it first shows it, so the hooks can be set before they exist.
  HWND status;
  HWND bar;
  UINT settleMessage;         // sent by the driver: the hook answers once the thread is idle
  wchar_t caption[256];
  // What the hook saw when it held (written before the held event is set).
  wchar_t shown[256];
  wchar_t next[256];
  LONG position, low, high;
};

inline std::wstring ObjectName(DWORD threadId, const wchar_t* what) {
  return L"Local\\KestuUiHook." + std::to_wstring(threadId) + L"." + what;
}

// Names of the events: held (hook to driver), go (driver to hook), settled (hook to driver).
constexpr wchar_t kSection[] = L"section";
constexpr wchar_t kHeld[] = L"held";
constexpr wchar_t kGo[] = L"go";
constexpr wchar_t kSettled[] = L"settled";
constexpr wchar_t kSettleMessage[] = L"KestuUiHookSettle";

}  // namespace kestu::uihook
