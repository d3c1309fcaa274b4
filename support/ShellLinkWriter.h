// The shell link writer: one shell link object for the whole run, and CreateShortcut.
#pragma once

#include <memory>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

enum LinkLocation : int { kLinkDesktop = 1, kLinkPrograms = 2 };

class ShellLinkWriter {
 public:
  // Creates the shell link object; EOleSysError / EIntfCastError when it cannot be had.
  explicit ShellLinkWriter(WindowsServices& os);

  // Writes one link at <location folder>\<linkName>. For location 2 the group folder is made
  // first when missing (one level; EInOutError when that fails). Another location reuses the
  // folder of the previous call. A link that cannot be saved, or one without a folder (failed
  // lookup, or an unknown location before any lookup), passes silently.
  void CreateShortcut(const Text& target, const Text& workingFolder, const Text& group, const Text& description,
                      const Text& linkName, int location);

 private:
  WindowsServices& os_;
  std::unique_ptr<ShellLink> link_;
  Text folder_;  // the folder of the last lookup
};

}  // namespace kestu
