// The install run: makes the subfolders, captures the old settings, places the 46 payload
// entries, restores the settings, creates the links, registers the product and leaves the
// window on the finish page. It catches nothing: an error ends the run where it happens.
#pragma once

#include "support/ShellLinkWriter.h"
#include "support/Text.h"
#include "support/os/WindowsServices.h"
#include "wizard/WindowModel.h"

namespace kestu {

struct InstallContext {
  WindowsServices& os;
  WindowModel& window;   // reads InstallDir; sets StatusLabel, OrderLabel, ProgressBar, buttons, page
  MessagePump& pump;     // processed twice per payload entry, nowhere else
  Text tempDir;          // the user's temporary folder without trailing backslash
  ShellLinkWriter* links;  // null when start-up could not make the shell link object: no links
};

void DoInstall(InstallContext& context);

}  // namespace kestu
