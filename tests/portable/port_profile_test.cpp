// Private-profile files through the port: what GetPrivateProfileStringW returns (values,
// quotes, blanks, defaults, lists of keys and sections, cut-off buffers) and the bytes that
// WritePrivateProfileStringW leaves (where keys and sections land, deletions, encodings).
// The expected results are those of the real calls (checked under Wine with LANG=zh_CN.UTF-8).
#include <gtest/gtest.h>

#include "tests/harness/TestBytes.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

Text Shown(const Text& units) {
  Text out;
  for (char16_t c : units) out += c ? Text(1, c) : Text(u"\\0");
  return out;
}

class PortProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    file_ = machine_->Scratch() + u"\\profile.ini";
  }
  void TearDown() override {
    machine_->ReleaseFiles();
    Os().SetFileAttributes(file_, kFileAttributeNormal);
  }
  WindowsServices& Os() { return machine_->Os(); }
  void Put(const std::string& bytes) { ASSERT_TRUE(WriteBytes(Os(), file_, bytes)); }
  std::string Bytes() { return ReadBytes(Os(), file_); }
  Text Get(const char16_t* section, const char16_t* key, const char16_t* defaultValue = u"") {
    char16_t buffer[256];
    uint32_t n = Os().GetPrivateProfileString(section, key, defaultValue, buffer, 256, file_);
    return Text(buffer, n);
  }

  std::unique_ptr<TestMachine> machine_;
  Text file_;
};

constexpr char kReadFixture[] =
    "[Q]\r\nd=\"x y\"\r\ns='q'\r\none=\"\r\nmix=\"abc'\r\nsp= \" x \" \r\nin=a\"b\"\r\nnoeq\r\nempty=\r\n"
    "tabs\t=\tv\t\r\nsemi = v;c\r\n[ Sp ]\r\nk=1\r\n[E]\r\n[L]\r\nalpha=1\r\nbeta=2\r\n;c=3\r\ngamma\r\n=4\r\n"
    "[dup]\r\na=1\r\n[DUP]\r\nb=2\r\n";

TEST_F(PortProfile, ReadsValuesListsAndDefaultsAsTheSystemDoes) {
  Put(kReadFixture);
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* defaultValue;
    uint32_t size;
    Text buffer;  // the buffer's first units, NULs included
    uint32_t result;
  };
  const Case cases[] = {
      {u"Q", u"d", u"", 100, Text(u"x y\0", 4), 3},
      {u"q", u"D", u"", 100, Text(u"x y\0", 4), 3},
      {u"Q", u"s", u"", 100, Text(u"q\0", 2), 1},
      {u"Q", u"one", u"", 100, Text(u"\"\0", 2), 1},
      {u"Q", u"mix", u"", 100, Text(u"\"abc'\0", 6), 5},
      {u"Q", u"sp", u"", 100, Text(u" x \0", 4), 3},
      {u"Q", u"in", u"", 100, Text(u"a\"b\"\0", 5), 4},
      {u"Q", u"tabs", u"", 100, Text(u"v\0", 2), 1},
      {u"Q", u"semi", u"", 100, Text(u"v;c\0", 4), 3},
      {u"Q", u"noeq", u"dflt", 100, Text(u"dflt\0", 5), 4},
      {u"Q", u"empty", u"dflt", 100, Text(u"\0", 1), 0},
      {u"Q", u" d ", u"", 100, Text(u"x y\0", 4), 3},
      {u"Q", u"", u"dflt", 100, Text(u"dflt\0", 5), 4},
      // A value cut short: the closing quote is dropped only when it fits.
      {u"Q", u"d", u"", 3, Text(u"x \0", 3), 2},
      {u"Q", u"d", u"", 4, Text(u"x \0\0", 4), 2},
      {u"Q", u"d", u"", 5, Text(u"x y\0", 4), 3},
      {u"Q", u"d", u"", 1, Text(u"\0", 1), 0},
      {u"Sp", u"k", u"dflt", 100, Text(u"1\0", 2), 1},
      {u" Sp ", u"k", u"dflt", 100, Text(u"1\0", 2), 1},
      {u"dup", u"b", u"dflt", 100, Text(u"dflt\0", 5), 4},  // only the first section of a name
      // Defaults: trailing spaces dropped (the first character kept), quotes dropped.
      {u"Q", u"zz", u"def  ", 100, Text(u"def\0", 4), 3},
      {u"Q", u"zz", u"\"d\"", 100, Text(u"d\0", 2), 1},
      {u"Q", u"zz", u"  ", 100, Text(u" \0", 2), 1},
      {u"Q", u"zz", u"abcdef", 4, Text(u"abc\0", 4), 3},
      {u"Missing", u"d", u"dflt", 100, Text(u"dflt\0", 5), 4},
      // Key lists: lines with '=' only, comments and lines without '=' left out.
      {u"L", nullptr, u"", 100, Text(u"alpha\0beta\0\0\0", 13), 12},
      {u"E", nullptr, u"dflt", 100, Text(u"dflt\0", 5), 4},
      {u"Missing", nullptr, u"dflt", 100, Text(u"dflt\0", 5), 4},
      {u"L", nullptr, u"", 1, Text(u"\0", 1), 0},
      {u"L", nullptr, u"", 2, Text(u"\0", 1), 0},
      {u"L", nullptr, u"", 3, Text(u"a\0\0", 3), 1},
      {u"L", nullptr, u"", 7, Text(u"alpha\0\0", 7), 5},
      {u"L", nullptr, u"", 8, Text(u"alpha\0\0", 7), 6},
      {u"L", nullptr, u"", 9, Text(u"alpha\0b\0\0", 9), 7},
      {u"L", nullptr, u"", 12, Text(u"alpha\0beta\0\0", 12), 10},
      // Section lists.
      {nullptr, nullptr, u"", 100, Text(u"Q\0Sp\0E\0L\0dup\0DUP\0\0", 18), 17},
      {nullptr, nullptr, u"", 1, Text(u"\0", 1), 0},
      {nullptr, nullptr, u"", 2, Text(u"\0\0", 2), 0},
      {nullptr, nullptr, u"", 3, Text(u"Q\0\0", 3), 1},
      {nullptr, nullptr, u"", 4, Text(u"Q\0\0\0", 4), 2},
      {nullptr, nullptr, u"", 6, Text(u"Q\0Sp\0\0", 6), 4},
  };
  for (const Case& c : cases) {
    char16_t buffer[128];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    uint32_t n = Os().GetPrivateProfileString(c.section, c.key, c.defaultValue, buffer, c.size, file_);
    SCOPED_TRACE(ToUtf8(Text(u"[") + (c.section ? c.section : u"(null)") + u"] " + (c.key ? c.key : u"(null)") +
                        u" default '" + c.defaultValue + u"' size " + IntToText(c.size)));
    EXPECT_EQ(c.result, n);
    EXPECT_EQ(ToUtf8(Shown(c.buffer)), ToUtf8(Shown(Text(buffer, c.buffer.size()))));
  }
}

TEST_F(PortProfile, MissingFileReadsAsEmpty) {
  EXPECT_EQ(u"dflt", Get(u"Q", u"d", u"dflt"));
  EXPECT_EQ(u"dflt", Get(u"Q", nullptr, u"dflt"));
  char16_t buffer[8] = {u'#', u'#'};
  EXPECT_EQ(0u, Os().GetPrivateProfileString(nullptr, nullptr, u"", buffer, 8, file_));
  EXPECT_EQ(0, buffer[0]);
}

TEST_F(PortProfile, WritesLandWhereTheSystemPutsThem) {
  struct Case {
    const char* name;
    const char* initial;  // null: no file
    struct Write {
      const char16_t* section;
      const char16_t* key;
      const char16_t* value;
    } writes[2];
    const char* expected;
  };
  const Case cases[] = {
      {"a new file", nullptr, {{u"Sec", u"Key", u"Val"}, {u"Sec", u"Two", u"2"}}, "[Sec]\r\nKey=Val\r\nTwo=2\r\n"},
      {"a new section at the end", "[A]\r\na=1\r\n", {{u"B", u"b", u"2"}}, "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
      {"a file without a final line break", "[A]\r\na=1", {{u"B", u"b", u"2"}}, "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
      {"a new key after its section's last key", "[A]\r\na=1\r\n[B]\r\nb=2\r\n", {{u"a", u"c", u"3"}},
       "[A]\r\na=1\r\nc=3\r\n[B]\r\nb=2\r\n"},
      {"a new key after a closing comment", "[A]\r\na=1\r\n; note\r\n[B]\r\nb=2\r\n", {{u"A", u"c", u"3"}},
       "[A]\r\na=1\r\n; note\r\nc=3\r\n[B]\r\nb=2\r\n"},
      {"a new key into a header without keys", "[A]\r\n", {{u"A", u"n", u"1"}}, "[A]\r\nn=1\r\n"},
      {"a new key without a final line break", "[A]\r\na=1", {{u"A", u"b", u"2"}}, "[A]\r\na=1\r\nb=2\r\n"},
      {"an existing key in its line", "[A]\r\n  a = 1 \r\nb=2\r\n", {{u"a", u"A", u"9"}}, "[A]\r\na=9\r\nb=2\r\n"},
      {"the key keeps its spelling", "[A]\r\nSkin=1\r\n", {{u"A", u"SKIN", u"2"}}, "[A]\r\nSkin=2\r\n"},
      {"lines before the first section stay", "; top\r\nx=1\r\n[A]\r\na=1\r\n", {{u"A", u"a", u"2"}},
       "; top\r\nx=1\r\n[A]\r\na=2\r\n"},
      {"a section after keys without one", "x=1\r\n", {{u"A", u"n", u"1"}}, "x=1\r\n[A]\r\nn=1\r\n"},
      {"empty and blank-led values", "[A]\r\na=1\r\n", {{u"A", u"e", u""}, {u"A", u"a", u"  x  "}},
       "[A]\r\na=x  \r\ne=\r\n"},
      {"the first of two sections of a name", "[A]\r\na=1\r\n[A]\r\nb=2\r\n", {{u"A", u"b", u"3"}},
       "[A]\r\na=1\r\nb=3\r\n[A]\r\nb=2\r\n"},
      {"a section deleted with its lines", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n", {{u"A", nullptr, nullptr}},
       "[B]\r\nb=2\r\n"},
      {"a key deleted", "[A]\r\na=1\r\n[B]\r\nb=2\r\nc=3\r\n", {{u"B", u"b", nullptr}}, "[A]\r\na=1\r\n[B]\r\nc=3\r\n"},
      {"a key deleted from a later section of the name", "[A]\r\na=1\r\n[A]\r\nb=2\r\n", {{u"A", u"b", nullptr}},
       "[A]\r\na=1\r\n[A]\r\n"},
      {"deleting what is not there", "[A]\r\na=1\r\n", {{u"Z", nullptr, nullptr}, {u"A", u"zz", nullptr}},
       "[A]\r\na=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Os().DeleteFile(file_);
    if (c.initial) Put(c.initial);
    for (const auto& w : c.writes) {
      if (w.section) {
        EXPECT_TRUE(Os().WritePrivateProfileString(w.section, w.key, w.value, file_));
      }
    }
    EXPECT_EQ(c.expected, Bytes());
  }
}

TEST_F(PortProfile, Utf16FileStaysUtf16) {
  Put(Utf16LeFile(u"[A]\r\na=1\r\n"));
  ASSERT_TRUE(Os().WritePrivateProfileString(u"A", u"b", u"2", file_));
  ASSERT_TRUE(Os().WritePrivateProfileString(u"C", u"c", u"青柚", file_));
  EXPECT_EQ(Utf16LeFile(u"[A]\r\na=1\r\nb=2\r\n[C]\r\nc=青柚\r\n"), Bytes());
  EXPECT_EQ(u"青柚", Get(u"c", u"C"));
  EXPECT_EQ(u"1", Get(u"A", u"a"));
}

TEST_F(PortProfile, AnsiFileUsesCodePage936) {
  ASSERT_TRUE(Os().WritePrivateProfileString(u"S", u"k", u"青柚百宝", file_));
  EXPECT_EQ("[S]\r\nk=\xC7\xE0\xE8\xD6\xB0\xD9\xB1\xA6\r\n", Bytes());
  EXPECT_EQ(u"青柚百宝", Get(u"S", u"k"));
  Put("[\xC9\xE8\xD6\xC3]\r\n\xC3\xFB\xB3\xC6=\xC7\xE0\xE8\xD6\r\n");  // [设置] 名称=青柚
  EXPECT_EQ(u"青柚", Get(u"设置", u"名称"));
}

TEST_F(PortProfile, RefusedWritesReturnFalseWithTheError) {
  Text missingFolder = machine_->Scratch() + u"\\missing\\profile.ini";
  EXPECT_FALSE(Os().WritePrivateProfileString(u"A", u"a", u"1", missingFolder));
  EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());

  Put("[A]\r\na=1\r\n");
  machine_->HoldOpen(file_);
  EXPECT_FALSE(Os().WritePrivateProfileString(u"A", u"a", u"2", file_));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  EXPECT_EQ(u"dflt", Get(u"A", u"a", u"dflt"));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  machine_->ReleaseFiles();

  // A section is required; the flush form (all null) reports FALSE.
  EXPECT_FALSE(Os().WritePrivateProfileString(nullptr, u"a", u"2", file_));
  EXPECT_EQ(kErrorFileNotFound, Os().GetLastError());
  EXPECT_FALSE(Os().WritePrivateProfileString(nullptr, nullptr, nullptr, file_));
  EXPECT_EQ("[A]\r\na=1\r\n", Bytes());
}

TEST_F(PortProfile, ReadOnlyFileRefusesEveryWrite) {
  Put("[A]\r\na=1\r\n");
  ASSERT_TRUE(Os().SetFileAttributes(file_, kFileAttributeReadOnly));
  bool written = Os().WritePrivateProfileString(u"A", u"a", u"2", file_);
  if (written && !machine_->Sim()) GTEST_SKIP() << "this system lets the administrator write read-only files (Wine run as root)";
  EXPECT_FALSE(written);
  EXPECT_EQ(kErrorAccessDenied, Os().GetLastError());
  // The file is opened for writing before anything is compared, so even the value it holds
  // already cannot be written.
  EXPECT_FALSE(Os().WritePrivateProfileString(u"A", u"a", u"1", file_));
  EXPECT_EQ(kErrorAccessDenied, Os().GetLastError());
  EXPECT_EQ("[A]\r\na=1\r\n", Bytes());
}

}  // namespace
}  // namespace kestu
