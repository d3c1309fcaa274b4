// The errors CreateShellLink raises, worded alike by every adapter (as the class library words
// them), so that the wizard's report reads the same on Windows and on the simulated machine.
#pragma once

#include "support/Errors.h"
#include "support/Text.h"

namespace kestu {

// CLSID_ShellLink, as the message names it.
inline constexpr char16_t kShellLinkClassId[] = u"{00021401-0000-0000-C000-000000000046}";

// The shell link object could not be made; `reason` is the system's text for the result.
inline EOleSysError ShellLinkNotCreated(const Text& reason) {
  return EOleSysError(reason + u", ClassID: " + kShellLinkClassId);
}

// The object lacks IShellLinkW or IPersistFile.
inline EIntfCastError ShellLinkInterfaceMissing() { return EIntfCastError(u"Interface not supported"); }

}  // namespace kestu
