// Registry access (unit Reg): one-shot operations; each opens its key with full access,
// acts and closes it. A key that does not open is no error: the operation gives false, the
// empty text, or does nothing.
#pragma once

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

bool RegValueExists(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name);
// ERegistryException "Failed to get data for '%s'" / "Invalid data type for '%s'".
Text RegReadString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name);
// ERegistryException "Failed to set data for '%s'".
void RegWriteString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name,
                    const Text& value);
void RegWriteExpandString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name,
                          const Text& value);

}  // namespace kestu
