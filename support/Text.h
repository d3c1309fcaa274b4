// Texts of the system are UTF-16 throughout, as on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestu {

using Text = std::u16string;
using TextView = std::u16string_view;

// UTF-8 <-> UTF-16 for host file names, terminals and reports; invalid input becomes U+FFFD.
std::string ToUtf8(TextView text);
Text FromUtf8(std::string_view utf8);

// UTF-16LE bytes, as Windows stores texts in files and registry values: each code unit low byte
// first, no byte-order mark and no NUL added. Decoding drops an odd last byte.
std::string ToUtf16Le(TextView text);
Text FromUtf16Le(const void* bytes, size_t size);

// Simple case folding used for Windows name comparison (ASCII and Latin/Greek/Cyrillic letters).
char16_t FoldCase(char16_t c);
bool EqualNoCase(TextView a, TextView b);

Text IntToText(long long value);

}  // namespace kestu
