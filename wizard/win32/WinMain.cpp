// The program block of setup.exe: the application's set-up, the wizard window, the message
// loop and the end. Reads no command line; ends with exit code 0.
#include "support/os/win32/WinApi.h"

#include <commctrl.h>

#include "support/os/win32/DllSearch.h"
#include "support/os/win32/OleApartment.h"
#include "support/os/win32/Win32Services.h"
#include "wizard/WindowModel.h"
#include "wizard/Wizard.h"
#include "wizard/win32/WizardWindow.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // DLLs load from the system folder only (without update KB2533623 on Vista and 7: at least
  // not from the current folder).
  kestu::HardenDllSearch(kestu::FindDllSearchCalls(GetModuleHandleW(L"kernel32.dll")));
  kestu::Win32Services os;
  // One setup at a time: taken before the version gate and everything else that reads or
  // changes the system, and held until the process ends. A second setup only says so.
  const std::unique_ptr<kestu::InstanceGuard> guard = kestu::TakeSetupGuard(os);
  if (!guard) return 0;
  // OLE on this thread, the window's, before the window exists and until after the shell link
  // object is released.
  const kestu::OleApartment ole;
  {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    kestu::WindowModel model;
    kestu::WizardWindow window(instance, os, model);
    kestu::InstallForm form(os, model, window);
    window.Bind(form);
    kestu::RunHandler(window, [&form] { form.FormCreate(); });
    window.RunMessageLoop();
    // The window goes first, then the shell link object, all before COM is shut down.
    form.FormDestroy();
    window.Destroy();
    form.ReleaseShellLinkObject();
  }
  return 0;
}
