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
// What a value is to a reader of texts. Unknown: the key or the value could not be looked at
// (an open or query refused for another reason than absence), so nothing may be concluded.
enum class RegTextState { Absent, Text, NotText, Unknown };
struct RegText {
  RegTextState state = RegTextState::Absent;
  Text text;  // the value's text when state is Text (as RegReadString reads it)
};

// One open and one query of type and size; no data read.
RegTextState RegTextKind(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name);
// One open; the text of a REG_SZ or REG_EXPAND_SZ value. ERegistryException "Failed to get
// data for '%s'" when the data read is refused.
RegText RegReadText(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name);

void RegWriteExpandString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name,
                          const Text& value);

}  // namespace kestu
