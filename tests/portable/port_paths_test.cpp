// Windows path rules through the port: full path names, relative and drive-relative paths,
// names that match without regard to case and keep their own, trailing dots and spaces,
// invalid names.
#include <gtest/gtest.h>

#include "tests/harness/TestFiles.h"
#include "tests/harness/ScratchMachineTest.h"

namespace kestu {
namespace {

using PortPaths = ScratchMachineTest;

TEST_F(PortPaths, FullPathNameFollowsTheWindowsRules) {
  ASSERT_TRUE(Os().SetCurrentDirectory(u"C:\\"));
  struct Case {
    const char16_t* path;
    const char16_t* full;
  };
  const Case cases[] = {
      {u"C:\\a\\..\\b", u"C:\\b"},        {u"C:\\a\\.\\b\\", u"C:\\a\\b\\"},    {u"C:\\a\\b. . ", u"C:\\a\\b"},
      {u"C:a", u"C:\\a"},                 {u"\\x", u"C:\\x"},                   {u"x\\y", u"C:\\x\\y"},
      {u"C:\\a\\...", u"C:\\a\\"},        {u"C:\\a/b", u"C:\\a\\b"},            {u"C:\\a\\b.", u"C:\\a\\b"},
      {u"C:\\..\\..", u"C:\\"},           {u"C:", u"C:\\"},                     {u"C:\\a\\b.\\c", u"C:\\a\\b\\c"},
      {u"C:\\a\\b \\c", u"C:\\a\\b \\c"}, {u"c:\\a", u"c:\\a"},                 {u"C:\\a\\\\b", u"C:\\a\\b"},
      {u"..", u"C:\\"},                   {u"C:\\a\\..", u"C:\\"},              {u"C:\\a\\.", u"C:\\a"},
      {u"C:\\a\\b..\\c", u"C:\\a\\b.\\c"}, {u"Q:", u"Q:\\"},                    {u"C:\\a\\ b", u"C:\\a\\ b"},
      {u"C:\\青柚百宝\\", u"C:\\青柚百宝\\"},
      // A device name is the device in any folder; the folder goes.
      {u"C:\\a\\nul.txt", u"\\\\.\\nul"}, {u"C:\\a\\CON", u"\\\\.\\CON"},   {u"C:\\a\\con .txt", u"\\\\.\\con"},
      {u"lpt9.log", u"\\\\.\\lpt9"},       {u"C:\\a\\COM0", u"C:\\a\\COM0"}, {u"C:\\a\\nul\\b", u"C:\\a\\nul\\b"},
      // GetFullPathName normalises after "\\?\" (the file calls do not).
      {u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\b"}, {u"\\\\?\\C:\\a\\b. ", u"\\\\?\\C:\\a\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.full), Os().GetFullPathName(c.path)) << ToUtf8(c.path);
}

TEST_F(PortPaths, RelativePathsFollowTheCurrentFolder) {
  ASSERT_TRUE(Os().SetCurrentDirectory(scratch_));
  EXPECT_EQ(scratch_, Os().GetCurrentDirectory());
  EXPECT_EQ(In(u"rel\\x"), Os().GetFullPathName(u"rel\\x"));
  EXPECT_EQ(scratch_.substr(0, 2) + u"\\top", Os().GetFullPathName(u"\\top"));

  ASSERT_TRUE(Os().CreateDirectory(u"rel"));
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(In(u"rel")));
  ASSERT_TRUE(WriteBytes(Os(), u"rel\\..\\file.txt", "x"));
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"file.txt")));

  // "C:name" is relative to drive C's current folder, which is this one when it is on C.
  if (scratch_[0] == u'C' || scratch_[0] == u'c') {
    ASSERT_TRUE(Os().CreateDirectory(u"C:drive-relative"));
    EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(In(u"drive-relative")));
  }

  EXPECT_FALSE(Os().SetCurrentDirectory(In(u"missing")));
  EXPECT_EQ(kErrorFileNotFound, Os().GetLastError());
  EXPECT_FALSE(Os().SetCurrentDirectory(In(u"file.txt")));
  EXPECT_EQ(267u, Os().GetLastError());  // ERROR_DIRECTORY
  EXPECT_EQ(scratch_, Os().GetCurrentDirectory());
}

TEST_F(PortPaths, NamesMatchWithoutCaseAndKeepTheirOwn) {
  ASSERT_TRUE(Os().CreateDirectory(In(u"MixedCase")));
  ASSERT_TRUE(WriteBytes(Os(), In(u"MixedCase\\Data.TXT"), "first"));

  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"mixedcase\\DATA.txt")));
  EXPECT_EQ("first", ReadBytes(Os(), In(u"MIXEDCASE\\data.TXT")));
  EXPECT_FALSE(Os().CreateDirectory(In(u"MIXEDCASE")));
  EXPECT_EQ(kErrorAlreadyExists, Os().GetLastError());

  // Writing under another spelling replaces the same file, which keeps its name.
  ASSERT_TRUE(WriteBytes(Os(), In(u"mixedcase\\data.txt"), "second"));
  EXPECT_EQ("second", ReadBytes(Os(), In(u"MixedCase\\Data.TXT")));

  ASSERT_TRUE(Os().CreateDirectory(In(u"青柚百宝")));
  ASSERT_TRUE(WriteBytes(Os(), In(u"青柚百宝\\说明.txt"), "z"));
  EXPECT_EQ("z", ReadBytes(Os(), In(u"青柚百宝\\说明.TXT")));
}

TEST_F(PortPaths, TrailingDotsAndSpacesAreDropped) {
  ASSERT_TRUE(Os().CreateDirectory(In(u"name. .")));
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(In(u"name")));
  ASSERT_TRUE(WriteBytes(Os(), In(u"file.txt. "), "x"));
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"file.txt")));
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"file.txt...")));
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"name.\\..\\file.txt")));
}

TEST_F(PortPaths, InvalidCharactersMakeInvalidNames) {
  const char16_t* names[] = {u"a<b", u"a>b", u"a\"b", u"a|b", u"a?b", u"a*b", u"a\x01" u"b", u"a\tb"};
  for (const char16_t* name : names) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(In(name)));
    EXPECT_EQ(kErrorInvalidName, Os().GetLastError());
    EXPECT_FALSE(Os().CreateDirectory(In(name)));
    EXPECT_EQ(kErrorInvalidName, Os().GetLastError());
    EXPECT_EQ(kInvalidFile, Os().CreateFile(In(name), FileOpen::CreateAlways));
    EXPECT_EQ(kErrorInvalidName, Os().GetLastError());
  }
}

TEST_F(PortPaths, WhatIsMissingDecidesTheError) {
  ASSERT_TRUE(WriteBytes(Os(), In(u"file.txt"), "x"));
  struct Case {
    const char16_t* name;
    uint32_t error;
  };
  const Case cases[] = {
      {u"missing.txt", kErrorFileNotFound},
      {u"missing\\x.txt", kErrorPathNotFound},
      {u"file.txt\\x", kErrorPathNotFound},
      {u"file.txt\\", kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(In(c.name))) << ToUtf8(c.name);
    EXPECT_EQ(c.error, Os().GetLastError()) << ToUtf8(c.name);
  }
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(scratch_ + u"\\"));
}

}  // namespace
}  // namespace kestu
