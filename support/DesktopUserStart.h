// Starting a program or an address for the person at the desktop. setup.exe runs elevated; a
// program it starts itself would run with administrator rights, and after an elevation with
// another account's credentials even as that account. The desktop's shell runs as the signed-in
// person with that person's rights, so the start is handed to it whenever that gains something.
#pragma once

#include <optional>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

// Through the desktop's shell only when this process is the elevated half of a split token
// (user account control on) and the desktop's shell is there and not known to be elevated.
// Without user account control (Windows XP, or switched off) this process already runs with
// the person's own token; a limited process or an elevated shell has the same rights as this
// process. A shell whose elevation cannot be read is tried: at worst it starts the program
// with the rights a direct start would give.
StartWay ChooseStartWay(std::optional<ElevationType> self, DesktopShell shell);

// Starts `file` the way ChooseStartWay picks. When the desktop's shell refuses before the
// request reaches it, the start is made directly instead; once the shell has had the request,
// it is never made a second time, whatever the shell answers. The direct start gets every
// argument as given; the desktop's shell gets the same ones, with no owner window.
// Returns the way that was taken. Results are not examined further: a program or address that
// cannot be opened passes without a word.
StartWay StartForDesktopUser(WindowsServices& os, WindowHandle owner, const char16_t* verb, const Text& file,
                             const char16_t* parameters, const char16_t* directory, int showCommand);

}  // namespace kestu
