// The system's folder dialog as the wizard opens it.
#pragma once

#include "support/Text.h"
#include "support/os/win32/WinApi.h"

namespace kestu {

// SHBrowseForFolderW with no root and no preselection, the instruction above the tree,
// flags BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON, owned by `owner`
// and centred on the owner's monitor. The chosen folder's path, or the empty text on cancel.
Text BrowseForFolder(HWND owner, const Text& instruction);

}  // namespace kestu
