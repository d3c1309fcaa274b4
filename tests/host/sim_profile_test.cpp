// Profile files on the simulated machine beyond what every system shares: Windows keeps a
// file's blank lines, comments and line breaks when it changes one line (Wine rewrites the
// whole file without blank lines, so these cases are checked here only), a bare file name
// lives in the Windows folder, and no bytes make the reader fail or lose what it did not touch.
#include <gtest/gtest.h>

#include <random>

#include "support/os/sim/SimProfile.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

using sim::ProfileDocument;

// Each case writes a whole file, makes one change through the profile call and compares every byte
// of the result, so a touched neighbour line or line break shows up at once.
TEST(SimProfile, ChangesKeepEveryOtherLineAsItWas) {
  struct Case {
    const char* name;
    const char* initial;
    const char16_t* section;
    const char16_t* key;
    // Null deletes the key instead of setting it.
    const char16_t* value;
    const char* expected;
  };
  // A new key goes after the last line of its section that isn't blank, and ends in CRLF even
  // among LF lines. A replaced line keeps its own break but loses its indent: a tab before a=1
  // becomes plain a=2.
  const Case cases[] = {
      {"a new key before the blank line that ends its section", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n", u"A", u"c", u"3",
       "[A]\r\na=1\r\nc=3\r\n\r\n[B]\r\nb=2\r\n"},
      {"a new key after a comment, before blank lines", "[A]\r\na=1\r\n\r\n; c\r\n\r\n[B]\r\n", u"A", u"n", u"1",
       "[A]\r\na=1\r\n\r\n; c\r\nn=1\r\n\r\n[B]\r\n"},
      {"a new section after trailing blank lines", "[A]\r\na=1\r\n\r\n", u"Z", u"z", u"1",
       "[A]\r\na=1\r\n\r\n[Z]\r\nz=1\r\n"},
      {"blank lines before the first section", "; top\r\n\r\nx=1\r\n\r\n[A]\r\na=1\r\n", u"A", u"a", u"2",
       "; top\r\n\r\nx=1\r\n\r\n[A]\r\na=2\r\n"},
      {"LF-only lines stay LF", "[A]\na=1\n  b = 2  \n", u"A", u"c", u"3", "[A]\na=1\n  b = 2  \nc=3\r\n"},
      {"a replaced line keeps its break", "[A]\na=1\nb=2\n", u"A", u"a", u"9", "[A]\na=9\nb=2\n"},
      {"odd spacing of other lines stays", "[A]\r\n  x = 1 ;c\r\n\ta=1\r\n", u"A", u"a", u"2",
       "[A]\r\n  x = 1 ;c\r\na=2\r\n"},
      {"a deleted key takes only its line", "[A]\r\na=1\r\n\r\nb=2\r\n\r\n", u"A", u"b", nullptr,
       "[A]\r\na=1\r\n\r\n\r\n"},
  };
  auto machine = TestMachine::Create();
  WindowsServices& os = machine->Os();
  const Text file = machine->Scratch() + u"\\layout.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing the file anew gives each case its own start, and the machine must see these bytes
    // rather than the result of the case before.
    ASSERT_TRUE(WriteBytes(os, file, c.initial));
    EXPECT_TRUE(os.WritePrivateProfileString(c.section, c.key, c.value, file));
    EXPECT_EQ(c.expected, ReadBytes(os, file));
  }
}

TEST(SimProfile, ABareFileNameLivesInTheWindowsFolder) {
  auto machine = TestMachine::Create();
  WindowsServices& os = machine->Os();
  // No folder is given and no file is written first, so the call has to choose the place and
  // create the file.
  ASSERT_TRUE(os.WritePrivateProfileString(u"A", u"a", u"1", u"kestu-bare.ini"));
  EXPECT_EQ("[A]\r\na=1\r\n", ReadBytes(os, u"C:\\Windows\\kestu-bare.ini"));
}

TEST(SimProfile, CodePageOfTheMachineDecidesAnsiFiles) {
  auto machine = TestMachine::Create();
  // Must come before the write, since the code page is applied when the text is turned into bytes:
  // é becomes the single byte E9, and 青 has no place in 1252.
  machine->Sim()->SetAnsiCodePage(1252);
  WindowsServices& os = machine->Os();
  const Text file = machine->Scratch() + u"\\cp.ini";
  ASSERT_TRUE(os.WritePrivateProfileString(u"A", u"name", u"Café 青", file));
  EXPECT_EQ("[A]\r\nname=Caf\xE9 ?\r\n", ReadBytes(os, file)) << "what the code page lacks becomes '?'";
}

TEST(SimProfile, AnyBytesParseAndUntouchedBytesComeBackExactly) {
  // The fixed seed makes each run produce the same documents, so the round number in a failure is
  // enough to find it again.
  std::mt19937 random(1206);
  // The literal is split after \x1A because the letters a, b and c are hex digits and would
  // otherwise be read as part of the escape.
  const std::string alphabet = "[]=;'\" \t\r\n\x1A" "abcAB\xC7\xE0\xFF\xFE\x00";
  for (int round = 0; round < 3000; ++round) {
    // Every fourth round starts with the UTF-16 little-endian mark. Those rounds are even, so the
    // rest comes from the alphabet; odd rounds use arbitrary bytes.
    std::string bytes = round % 4 == 0 ? std::string("\xFF\xFE", 2) : std::string();
    for (size_t n = random() % 300; n > 0; --n)
      bytes += round % 2 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    ProfileDocument doc = ProfileDocument::Parse(bytes, 936);
    std::string expected = bytes;
    // UTF-16 comes in pairs of bytes, so a lone last byte is expected to be dropped: a marked
    // document of 5 bytes comes back as 4. The test looks at the bytes, not the round, because
    // random ones can form the mark too.
    if (expected.size() >= 2 && expected.compare(0, 2, "\xFF\xFE") == 0 && expected.size() % 2) expected.pop_back();
    ASSERT_EQ(expected, doc.Serialize()) << "round " << round;

    char16_t buffer[64];
    const char16_t* sections[] = {nullptr, u"a", u"A", u"", u"[", u"ab"};
    const char16_t* keys[] = {nullptr, u"a", u"b", u"", u";"};
    for (const char16_t* section : sections)
      for (const char16_t* key : keys)
        for (uint32_t size : {1u, 2u, 3u, 64u}) {
          // The count returned must stay below the buffer size for null, empty and ordinary names
          // alike; with size 1 that leaves only 0.
          uint32_t n = doc.GetString(section, key, u"d", buffer, size);
          ASSERT_LT(n, size) << "round " << round;
        }
    // Changes start only after the exact comparison above. The value is read from a fresh parse,
    // so it must survive being written out, whatever the random bytes around it are.
    doc.SetValue(u"a", u"b", u"c");
    ProfileDocument reread = ProfileDocument::Parse(doc.Serialize(), 936);
    char16_t value[8];
    reread.GetString(u"a", u"b", u"", value, 8);
    ASSERT_EQ(u"c", Text(value)) << "round " << round;
    // Nothing is compared after these two calls; they check that deleting from arbitrary content
    // gets through, even where the names don't exist.
    doc.DeleteSection(u"a");
    doc.DeleteKey(u"b", u"a");
  }
}

}  // namespace
}  // namespace kestu
