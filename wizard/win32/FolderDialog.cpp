#include "wizard/win32/FolderDialog.h"

#include <vector>

#include "support/os/win32/ScopedWin.h"
#include "support/os/win32/WinText.h"

namespace kestu {

namespace {

constexpr UINT kBrowseFlags = 0x241;  // BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON

// Centres the dialog, once it exists, on the whole monitor nearest to the wizard window.
int CALLBACK CentreOnOwnerMonitor(HWND dialog, UINT message, LPARAM, LPARAM owner) {
  if (message != BFFM_INITIALIZED) return 0;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT box{};
  if (!GetMonitorInfoW(MonitorFromWindow(reinterpret_cast<HWND>(owner), MONITOR_DEFAULTTONEAREST), &monitor) ||
      !GetWindowRect(dialog, &box))
    return 0;
  const RECT& area = monitor.rcMonitor;
  int left = area.left + ((area.right - area.left) - (box.right - box.left)) / 2;
  int top = area.top + ((area.bottom - area.top) - (box.bottom - box.top)) / 2;
  SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

// While the dialog is open the program's other windows take no input and the system's
// critical-error boxes stay away (an empty drive is just not listed); both come back after,
// however the dialog ends.
class ModalScope {
 public:
  ModalScope() : errorMode_(SetErrorMode(SEM_FAILCRITICALERRORS)) {
    EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&disabled_));
  }
  ~ModalScope() {
    for (HWND window : disabled_) EnableWindow(window, TRUE);
    SetErrorMode(errorMode_);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  static BOOL CALLBACK DisableOne(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) {
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
      EnableWindow(window, FALSE);
    }
    return TRUE;
  }

  UINT errorMode_;
  std::vector<HWND> disabled_;
};

}  // namespace

Text BrowseForFolder(HWND owner, const Text& instruction) {
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW settings{};
  settings.hwndOwner = owner;
  settings.pidlRoot = nullptr;
  settings.pszDisplayName = displayName;
  settings.lpszTitle = Wide(instruction);
  settings.ulFlags = kBrowseFlags;
  settings.lpfn = CentreOnOwnerMonitor;
  settings.lParam = reinterpret_cast<LPARAM>(owner);

  ScopedIdList chosen;
  {
    ModalScope modal;
    chosen.Reset(SHBrowseForFolderW(&settings));
  }
  if (!chosen.Valid()) return Text();
  wchar_t path[MAX_PATH + 1] = {};
  SHGetPathFromIDListW(chosen.Get(), path);
  return FromWide(path);
}

}  // namespace kestu
