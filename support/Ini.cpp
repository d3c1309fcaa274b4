#include "support/Ini.h"

#include <vector>

#include "support/Errors.h"

namespace kestu {
namespace {

constexpr uint32_t kStringBufferSize = 2048;

// The accessor's release: the system is asked to flush its cached copy of the file.
struct ProfileAccessor {
  WindowsServices& os;
  const Text& fileName;
  ~ProfileAccessor() { os.WritePrivateProfileString(nullptr, nullptr, nullptr, fileName); }
};

// One call is enough: a list cut short still begins with the first key's name, and only
// whether there is one matters (a longer buffer would read the whole list again).
bool SectionHasKeys(WindowsServices& os, const Text& fileName, const Text& section) {
  char16_t buffer[16];
  return os.GetPrivateProfileString(section.c_str(), nullptr, u"", buffer, 16, fileName) > 0;
}

Text ReadString(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident) {
  std::vector<char16_t> buffer(kStringBufferSize);
  uint32_t count =
      os.GetPrivateProfileString(section.c_str(), ident.c_str(), u"", buffer.data(), kStringBufferSize, fileName);
  return Text(buffer.data(), count);
}

void WriteString(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident,
                 const Text& value) {
  if (!os.WritePrivateProfileString(section.c_str(), ident.c_str(), value.c_str(), fileName))
    throw EIniFileException(u"Unable to write to " + fileName);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

int32_t StrToIntDef(const Text& text, int32_t defaultValue) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return defaultValue;

  bool hex = false;
  if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X') {
    hex = true;
    ++i;
  } else if (text[i] == u'0' && i + 1 < text.size() && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return defaultValue;

  if (hex) {
    if (text.size() - i > 8) return defaultValue;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0) return defaultValue;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
  }

  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return defaultValue;
    value = value * 10 + (text[i] - u'0');
    if (value > 2147483648LL) return defaultValue;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return defaultValue;
  return static_cast<int32_t>(value);
}

int32_t IniReadInteger(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident) {
  ProfileAccessor accessor{os, fileName};
  if (!SectionHasKeys(os, fileName, section)) return -1;
  Text value = ReadString(os, fileName, section, ident);
  if (value.size() >= 3 && value[0] == u'0' && (value[1] == u'x' || value[1] == u'X'))
    value = u"$" + value.substr(2);
  return StrToIntDef(value, 1);
}

Text IniReadString(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident) {
  ProfileAccessor accessor{os, fileName};
  return ReadString(os, fileName, section, ident);
}

void IniWriteInteger(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident,
                     int32_t value) {
  ProfileAccessor accessor{os, fileName};
  WriteString(os, fileName, section, ident, IntToText(value));
}

void IniWriteString(WindowsServices& os, const Text& fileName, const Text& section, const Text& ident,
                    const Text& value) {
  ProfileAccessor accessor{os, fileName};
  WriteString(os, fileName, section, ident, value);
}

}  // namespace kestu
