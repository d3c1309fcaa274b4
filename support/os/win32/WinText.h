// Texts at the Win32 boundary. On Windows wchar_t and char16_t are both UTF-16 code units
// of two bytes, so a Text passes to the ...W functions as it is.
#pragma once

#include <cwchar>

#include "support/Text.h"

namespace kestu {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// A Text as an API argument; a null pointer stays NULL.
inline const wchar_t* Wide(const Text& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* WideBuffer(char16_t* buffer) { return reinterpret_cast<wchar_t*>(buffer); }

inline Text FromWide(const wchar_t* text, size_t length) {
  return text ? Text(reinterpret_cast<const char16_t*>(text), length) : Text();
}
inline Text FromWide(const wchar_t* text) { return text ? FromWide(text, std::wcslen(text)) : Text(); }

// Eight upper-case hexadecimal digits, as error codes are written.
inline Text HexCode(uint32_t code) {
  Text digits(8, u'0');
  for (int i = 7; i >= 0; --i, code >>= 4) digits[i] = u"0123456789ABCDEF"[code & 0xF];
  return digits;
}

}  // namespace kestu
