// The install run: makes the subfolders, captures the old settings, places the 46 payload
// entries, restores the settings, creates the links, registers the product and reports the
// run finished. It catches nothing: an error ends the run where it happens.
#pragma once

#include "engine/InstallProgress.h"
#include "support/ShellLinkWriter.h"
#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

struct InstallContext {
  WindowsServices& os;
  InstallProgress& progress;
  Text installDir;       // the chosen install folder, fixed for the whole run
  Text tempDir;          // the user's temporary folder without trailing backslash
  ShellLinkWriter* links;  // null when start-up could not make the shell link object: no links
};

void DoInstall(InstallContext& context);

}  // namespace kestu
