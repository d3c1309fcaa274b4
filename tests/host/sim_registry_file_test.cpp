// The simulated registry's file: a regedit export a person can read and Windows can import,
// read back to the same bytes, and a reader that survives whatever a file holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/os/sim/SimRegistry.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

using sim::RegistryStore;

// Every type and form, as regedit writes them (long hex lists wrapped at its width).
constexpr char kEveryType[] = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software]

[HKEY_CURRENT_USER\Software\Kestu]
"Skin"=dword:00000003

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestu]
@="default"
"Install_Dir"="C:\\Program Files\\Kestu"
"Quote"="say \"hi\""
"Name"="青柚百宝"
"Readme"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,\
  00,65,00,73,00,25,00,5c,00,4b,00,65,00,73,00,74,00,75,00,5c,00,4c,00,69,00,\
  73,00,65,00,6e,00,73,00,65,00,2e,00,74,00,78,00,74,00,00,00
"Count"=dword:0000000a
"Blob"=hex:00,01,ff
"Lines"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00
"Big"=hex(b):01,00,00,00,00,00,00,00
"Nothing"=hex(0):
"Odd"=hex(1):41,00
"Multi\"Line"=hex(1):61,00,0d,00,0a,00,62,00,00,00
"Empty"=""
"ShortDword"=hex(4):01,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestu\Settings]
"LastTime"="2010-12-06"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft]

)";

// The raw strings in these tests end lines with a bare newline, while the export is compared with
// CR LF. Text that already held CR LF would come out with two carriage returns.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Utf16File(const std::string& utf8) { return Utf16LeFile(FromUtf8(utf8)); }

// The export as text (it must be UTF-16LE with the byte-order mark).
std::string ExportText(const RegistryStore& store) {
  std::string bytes = store.Export();
  // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
  // void. The test therefore runs on after a wrong mark.
  EXPECT_EQ(std::string("\xFF\xFE", 2), bytes.substr(0, 2));
  // The size is tested first because with fewer than two bytes the unsigned subtraction would wrap
  // round to a huge length.
  return bytes.size() < 2 ? std::string() : ToUtf8(Utf16LeText(bytes.data() + 2, bytes.size() - 2));
}

// A missing key or value gives empty bytes and leaves *type as the caller set it, so the caller's
// starting value tells "not found" from "found but empty".
std::vector<uint8_t> ValueBytes(RegistryStore& store, const Text& key, const Text& name, uint32_t* type) {
  RegistryStore::Key* k = store.Open(RegRoot::LocalMachine, key);
  if (!k) return {};
  RegistryStore::Value* v = k->FindValue(name);
  if (!v) return {};
  *type = v->type;
  return v->data;
}

// The comparison works only because kEveryType is already written as the exporter writes it:
// parent keys on their own lines, the same order of keys and values, and long hex lists wrapped at
// the same places. Keep that when adding a value.
TEST(SimRegistryFile, EveryTypeReadsAndWritesBackTheSameText) {
  RegistryStore store;
  EXPECT_EQ("", store.Import(Utf16File(WithCrLf(kEveryType))));
  EXPECT_EQ(WithCrLf(kEveryType), ExportText(store));

  struct Case {
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Strings are stored as UTF-16LE with their terminating zero, so 青 (U+9752) begins "Name" as
  // 0x52, 0x97. "Odd" has no terminator and "ShortDword" only two bytes, which is why the text
  // above gives them as hex(1) and hex(4) instead of the quoted and dword forms.
  const Case cases[] = {
      {u"", kRegSz, {'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}},
      {u"Quote", kRegSz, {'s', 0, 'a', 0, 'y', 0, ' ', 0, '"', 0, 'h', 0, 'i', 0, '"', 0, 0, 0}},
      {u"Name", kRegSz, {0x52, 0x97, 0xDA, 0x67, 0x7E, 0x76, 0x9D, 0x5B, 0, 0}},
      {u"Count", kRegDword, {0x0A, 0, 0, 0}},
      {u"Blob", kRegBinary, {0x00, 0x01, 0xFF}},
      {u"Nothing", kRegNone, {}},
      {u"Odd", kRegSz, {'A', 0}},
      {u"Empty", kRegSz, {0, 0}},
      {u"ShortDword", kRegDword, {1, 0}},
  };
  for (const Case& c : cases) {
    // 99 is the type of no case here. Without it a lost "Nothing" would pass, since its data is
    // empty either way.
    uint32_t type = 99;
    EXPECT_EQ(c.data, ValueBytes(store, u"SOFTWARE\\Kestu", c.name, &type)) << ToUtf8(c.name);
    EXPECT_EQ(c.type, type) << ToUtf8(c.name);
  }
  uint32_t type = 0;
  // %ProgramFiles%\Kestu\License.txt has 32 characters; with the terminator that is 33 units, or
  // 66 bytes. The key and value name are in another case on purpose: lookup ignores it.
  EXPECT_EQ(66u, ValueBytes(store, u"software\\KESTU", u"readme", &type).size());
  EXPECT_EQ(kRegExpandSz, type);
}

TEST(SimRegistryFile, MachineSavesItsRegistryAsReadableText) {
  auto machine = TestMachine::Create();
  {
    SimWindows& os = *machine->Sim();
    KeyHandle key = 0;
    ASSERT_EQ(kErrorSuccess, os.RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu\\Settings", &key));
    // The length is given because a plain pointer would stop at the zero and lose it. 16
    // characters and the terminator make 17 units, hence the 34 bytes passed below.
    const Text dir = Text(u"D:\\Tools\\\"Kestu\"\0", 17);
    os.RegSetValue(key, u"Install_Dir", kRegSz, reinterpret_cast<const uint8_t*>(dir.data()), 34);
    const uint8_t ten[4] = {10, 0, 0, 0};
    os.RegSetValue(key, u"LastTime", kRegDword, ten, 4);
    os.RegCloseKey(key);
    ASSERT_EQ(0u, os.SaveRegistry());
  }
  std::ifstream in(machine->Sim()->MachineFolder() + "/registry.reg", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  RegistryStore store;
  EXPECT_EQ("", store.Import(bytes.str()));
  // The Microsoft branch was not written by this test; the new machine brings it along.
  EXPECT_EQ(WithCrLf(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestu]

[HKEY_LOCAL_MACHINE\SOFTWARE\Kestu\Settings]
"Install_Dir"="D:\\Tools\\\"Kestu\""
"LastTime"=dword:0000000a

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion]
"ProgramFilesDir"="C:\\Program Files"

)"),
            ExportText(store));
  // Compares raw bytes, where the check above compares only the decoded text.
  EXPECT_EQ(bytes.str(), store.Export()) << "the machine's file is exactly the export";
}

TEST(SimRegistryFile, ReaderReportsLinesItCannotReadAndTakesDeletions) {
  const std::string input = WithCrLf(R"(REGEDIT4
"Orphan"="value before any key"
[HKEY_LOCAL_MACHINE\SOFTWARE\Good]
"Kept"="yes"
"Unclosed"="no
"BadHex"=hex:0g,01
"BadDword"=dword:123456789
"BadType"=hex(zz):01
NotAValue
"NoEquals" "x"
"Trailing"="x" junk
"Wrapped"=hex:01,02,\
  03
@=dword:00000001
[HKEY_NOWHERE\Lost]
"Lost"="x"
[HKEY_LOCAL_MACHINE\SOFTWARE\Broken
"AfterBroken"="x"
[HKLM\SOFTWARE\Gone]
"x"="y"
[-HKEY_LOCAL_MACHINE\SOFTWARE\Gone]
[HKEY_LOCAL_MACHINE\SOFTWARE\Good]
"Kept2"="y"
"Kept2"=-
; a comment
"Last"=hex(2):41,00,00,00
)");
  RegistryStore store;
  // UTF-8 text without a byte-order mark; the first line it cannot read is named.
  EXPECT_EQ("line 2: a value outside any key", store.Import(input));
  // Values under an unreadable key line are dropped, not added to the key before it. Reopening
  // Good adds to what it holds, and @ stays where it was set, after "Wrapped".
  EXPECT_EQ(WithCrLf(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Good]
"Kept"="yes"
"Wrapped"=hex:01,02,03
@=dword:00000001
"Last"=hex(2):41,00,00,00

)"),
            ExportText(store));
}

TEST(SimRegistryFile, ReaderSurvivesArbitraryBytes) {
  // Mutations of a real file and plain noise; every result must export and read back to
  // the same export.
  std::mt19937 random(20101206);
  const std::string real = Utf16File(WithCrLf(kEveryType));
  const std::string alphabet = "[]\"=\\:,@-;()hexdwordHKEY_LOCAL_MACHINE\r\n \xFF\xFE";
  // The generator's seed is fixed, so the round number in a failure message leads back to the same
  // input.
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    switch (round % 3) {
      case 0: {
        input = real;
        // The bytes are changed before the cut, while the input is certainly not empty; after it,
        // the modulo could divide by zero.
        for (int m = 0; m < 8; ++m) input[random() % input.size()] = static_cast<char>(random());
        // The new length can be anything from zero to the whole, so a cut may also split a
        // two-byte unit.
        input.resize(random() % (input.size() + 1));
        break;
      }
      case 1:
        // Characters of the format's own syntax get further into the reader than plain noise
        // would.
        for (size_t n = random() % 400; n > 0; --n) input += alphabet[random() % alphabet.size()];
        break;
      default:
        for (size_t n = random() % 400; n > 0; --n) input += static_cast<char>(random());
        break;
    }
    RegistryStore store;
    // The result is ignored, since complaints are expected here. What counts is that whatever was
    // taken in exports to a file read back without one.
    store.Import(input);
    std::string exported = store.Export();
    RegistryStore again;
    ASSERT_EQ("", again.Import(exported)) << "round " << round;
    ASSERT_EQ(exported, again.Export()) << "round " << round;
  }
}

}  // namespace
}  // namespace kestu
