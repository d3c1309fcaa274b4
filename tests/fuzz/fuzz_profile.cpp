// Fuzz target: the simulated private-profile reader and writer over arbitrary file bytes, in
// the ANSI code pages 936 and 1252 (a file that begins with the UTF-16LE byte-order mark is
// UTF-16LE whatever the code page).
//
// Properties:
//   - an untouched file is written back byte for byte (a UTF-16 file loses only an odd last byte);
//   - list reads (section names, a section's key names) fill any buffer size without running
//     past it and end their count on a NUL;
//   - a written value reads back (without surrounding blanks, without a pair of quotes), from
//     the document and from the bytes it is written as, and no other key's value changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/os/sim/AnsiCodePage.h"
#include "support/os/sim/SimProfile.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kestu::fuzz {
namespace {

using sim::ProfileDocument;

constexpr uint32_t kCodePages[] = {936, 1252};
constexpr size_t kSectionsLooked = 8;
constexpr size_t kKeysLooked = 16;
constexpr char16_t kAbsent[] = u"\x01absent";

// Values the writer is given: blanks around, quotes, an equals sign, Chinese text, nothing.
constexpr const char16_t* kValues[] = {
    u"42", u"  青柚百宝 ", u"\"quoted value\"", u"'x'", u"", u"a=b;c", u"tab\tinside", u"\"", u"-0x10",
};

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A; }

// What a read of a written value gives: no blanks around it, no pair of quotes.
Text ExpectedRead(TextView value) {
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return Text(value);
}

// A buffer of exactly `size` characters, left uninitialised (a read past it is caught).
using Buffer = std::unique_ptr<char16_t[]>;
Buffer NewBuffer(uint32_t size) { return Buffer(new char16_t[size]); }

// NUL-separated names of a list read.
std::vector<Text> SplitList(const char16_t* buffer, uint32_t count) {
  std::vector<Text> names;
  Text name;
  for (uint32_t i = 0; i < count; ++i) {
    if (buffer[i] == 0) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += buffer[i];
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// Larger than any list or value of the file and the written values.
uint32_t largeBuffer = 0;

uint32_t ReadInto(const ProfileDocument& doc, const char16_t* section, uint32_t size, char16_t* buffer) {
  const uint32_t count = doc.GetString(section, nullptr, u"", buffer, size);
  Check(count < size, "a list read returned " + std::to_string(count) + " for a buffer of " + std::to_string(size));
  Check(buffer[count] == 0, "a list read's count does not end on a NUL");
  return count;
}

std::vector<Text> ReadList(const ProfileDocument& doc, const char16_t* section) {
  Buffer buffer = NewBuffer(largeBuffer);
  return SplitList(buffer.get(), ReadInto(doc, section, largeBuffer, buffer.get()));
}

Text ReadValue(const ProfileDocument& doc, TextView section, TextView key) {
  Buffer buffer = NewBuffer(largeBuffer);
  const uint32_t count = doc.GetString(Text(section).c_str(), Text(key).c_str(), kAbsent, buffer.get(), largeBuffer);
  Check(count < largeBuffer && buffer[count] == 0, "a value read's count does not end on a NUL");
  return Text(buffer.get(), count);
}

// Every value of the first sections' first keys, as (section, key) -> value.
using Values = std::map<std::pair<Text, Text>, Text>;
Values ReadValues(const ProfileDocument& doc, const std::vector<Text>& sections) {
  Values values;
  for (size_t s = 0; s < sections.size() && s < kSectionsLooked; ++s) {
    const std::vector<Text> keys = ReadList(doc, sections[s].c_str());
    for (size_t k = 0; k < keys.size() && k < kKeysLooked; ++k)
      values[{sections[s], keys[k]}] = ReadValue(doc, sections[s], keys[k]);
  }
  return values;
}

bool SameName(TextView a, TextView b) { return EqualNoCase(a, b); }

// Writes one value and checks it reads back and leaves every other value alone.
void WriteAndReadBack(const ProfileDocument& original, bool utf16, uint32_t codePage, const Values& before,
                      const Text& section, const Text& key, TextView value) {
  ProfileDocument doc = original;
  doc.SetValue(section, key, value);
  const std::string bytes = doc.Serialize();
  const ProfileDocument reread = ProfileDocument::Parse(bytes, codePage);

  Text stored(value);
  if (!utf16) stored = sim::FromAnsi(sim::ToAnsi(value, codePage), codePage);
  const std::string where = " ([" + ToUtf8(section) + "] " + ToUtf8(key) + ")";
  Check(ReadValue(doc, section, key) == ExpectedRead(value), "written value reads back as " +
        Show(ReadValue(doc, section, key)) + ", not " + Show(ExpectedRead(value)) + where);
  Check(ReadValue(reread, section, key) == ExpectedRead(stored), "written value reads back from the file as " +
        Show(ReadValue(reread, section, key)) + ", not " + Show(ExpectedRead(stored)) + where);

  for (const auto& [name, old] : before) {
    if (SameName(name.first, section) && SameName(name.second, key)) continue;
    Check(ReadValue(reread, name.first, name.second) == old,
          "writing" + where + " changed [" + ToUtf8(name.first) + "] " + ToUtf8(name.second));
  }
}

void FuzzOneCodePage(std::string_view bytes, uint32_t codePage, uint8_t choice) {
  const ProfileDocument doc = ProfileDocument::Parse(bytes, codePage);
  const bool utf16 = bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE;

  // Untouched lines go back byte for byte.
  std::string_view kept = bytes;
  if (utf16 && kept.size() % 2) kept.remove_suffix(1);
  Check(doc.Serialize() == kept, "an untouched file is not written back as it was");

  // List reads into every small buffer size.
  const std::vector<Text> sections = ReadList(doc, nullptr);
  for (uint32_t size = 1; size <= 40; ++size) {
    Buffer buffer = NewBuffer(size);
    ReadInto(doc, nullptr, size, buffer.get());
    for (size_t s = 0; s < sections.size() && s < 3; ++s) ReadInto(doc, sections[s].c_str(), size, buffer.get());
  }
  const Values before = ReadValues(doc, sections);

  const TextView value = kValues[choice % std::size(kValues)];
  // A key of the file itself, when its name survives the code page (a line the writer
  // rewrites is encoded afresh; a name that does not survive would name another key).
  if (!before.empty()) {
    const auto& [section, key] = before.begin()->first;
    if (utf16 || sim::FromAnsi(sim::ToAnsi(key, codePage), codePage) == key)
      WriteAndReadBack(doc, utf16, codePage, before, section, key, value);
  }
  // A new key in an existing section, and a new section.
  if (!sections.empty()) WriteAndReadBack(doc, utf16, codePage, before, sections.front(), u"KestuProbe", value);
  WriteAndReadBack(doc, utf16, codePage, before, u"KestuFuzzSection", u"Probe", value);
}

}  // namespace
}  // namespace kestu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const uint8_t choice = size == 0 ? 0 : data[size / 2];
  kestu::fuzz::largeBuffer = static_cast<uint32_t>(size) + 256;
  for (uint32_t codePage : kestu::fuzz::kCodePages) kestu::fuzz::FuzzOneCodePage(bytes, codePage, choice);
  return 0;
}
