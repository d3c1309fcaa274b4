#include "support/DesktopUserStart.h"

namespace kestu {

StartWay ChooseStartWay(std::optional<ElevationType> self, DesktopShell shell) {
  if (self != ElevationType::Full) return StartWay::Direct;
  switch (shell) {
    case DesktopShell::NotElevated:
    case DesktopShell::ElevationUnknown:
      return StartWay::DesktopShell;
    case DesktopShell::Absent:
    case DesktopShell::Elevated:
      break;
  }
  return StartWay::Direct;
}

StartWay StartForDesktopUser(WindowsServices& os, WindowHandle owner, const char16_t* verb, const Text& file,
                             const char16_t* parameters, const char16_t* directory, int showCommand) {
  if (ChooseStartWay(os.GetProcessElevationType(), os.FindDesktopShell()) == StartWay::DesktopShell &&
      os.ShellExecuteAsDesktopUser(verb, file, parameters, directory, showCommand) != DesktopStart::NotHandedOver)
    return StartWay::DesktopShell;
  os.ShellExecute(owner, verb, file, parameters, directory, showCommand);
  return StartWay::Direct;
}

}  // namespace kestu
