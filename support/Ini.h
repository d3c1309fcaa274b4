// Configuration file access (unit Ini): one-shot operations on a private-profile file.
// Every call opens, acts and releases; nothing is cached.
#pragma once

#include <cstdint>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

// -1 when `section` holds no key (absent, empty, or no file); else the key's integer, or 1
// when the key is missing or not a number.
int32_t IniReadInteger(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident);
// The key's value, or the empty text.
Text IniReadString(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident);
// Writes; EIniFileException "Unable to write to <fileName>" when the system refuses.
void IniWriteInteger(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident, int32_t value);
void IniWriteString(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident, const Text& value);

// The class library's StrToIntDef rule (decimal, or hex after $, x, X or 0x).
int32_t StrToIntDef(const Text& text, int32_t defaultValue);

}  // namespace kestu
