// The configuration file operations against the machine's private-profile files.
#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/Ini.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    file_ = machine_->Scratch() + u"\\KestuConfig.ini";
  }
  WindowsServices& Os() { return machine_->Os(); }
  void Write(const std::string& bytes) { ASSERT_TRUE(WriteBytes(Os(), file_, bytes)); }
  std::string Read() { return ReadBytes(Os(), file_); }

  std::unique_ptr<TestMachine> machine_;
  Text file_;
};

TEST_F(IniTest, MissingFileReadsAsAbsent) {
  EXPECT_EQ(-1, IniReadInteger(Os(), file_, u"KestuMain", u"Skin"));
  EXPECT_EQ(u"", IniReadString(Os(), file_, u"KestuClean", u"UserDefinedDir"));
}

TEST_F(IniTest, ReadIntegerFollowsTheValueRules) {
  struct Case {
    const char* line;
    int32_t expected;
  };
  const Case cases[] = {
      {"Skin=3", 3},         {"skin=3", 3},          {"Skin = 3 ", 3},       {"Skin=", 1},
      {"Skin=abc", 1},       {"Skin=12abc", 1},      {"Skin=2147483648", 1}, {"Skin=-2147483648", -2147483647 - 1},
      {"Skin=0x1F", 31},     {"Skin=$1F", 31},       {"Skin=x1F", 31},       {"Skin=0X1f", 31},
      {"Skin=-5", -5},       {"Skin=-0x10", -16},    {"Skin=-1", -1},        {"Skin=0xFFFFFFFF", -1},
      {"Skin=\"7\"", 7},     {"Skin='8'", 8},        {"Skin=1.5", 1},        {"Skin=+4", 4},
      {"Skin=0x", 1},        {"Skin=$123456789", 1}, {"Other=9", 1},
  };
  for (const Case& c : cases) {
    Write(std::string("[KestuMain]\r\n") + c.line + "\r\n");
    EXPECT_EQ(c.expected, IniReadInteger(Os(), file_, u"KestuMain", u"Skin")) << c.line;
  }
}

TEST_F(IniTest, SectionIsMatchedWithoutCaseAndAbsentWithoutKeys) {
  Write("[kestumain]\r\nAlpha=255\r\n[Health]\r\n\r\n[KestuClean]\r\nMode=0\r\n");
  EXPECT_EQ(255, IniReadInteger(Os(), file_, u"KestuMain", u"Alpha"));
  EXPECT_EQ(-1, IniReadInteger(Os(), file_, u"Health", u"UpdateDay"));  // header without keys
  EXPECT_EQ(-1, IniReadInteger(Os(), file_, u"KestuSplitter", u"Check"));
  EXPECT_EQ(1, IniReadInteger(Os(), file_, u"KestuClean", u"ScanSys"));  // key missing from a present section
}

TEST_F(IniTest, ReadStringGivesTheTextOrEmpty) {
  Write("[KestuClean]\r\nUserDefinedDir=  D:\\Junk Files  \r\nQuoted=\"a b\"\r\n");
  EXPECT_EQ(u"D:\\Junk Files", IniReadString(Os(), file_, u"KestuClean", u"UserDefinedDir"));
  EXPECT_EQ(u"a b", IniReadString(Os(), file_, u"KestuClean", u"Quoted"));
  EXPECT_EQ(u"", IniReadString(Os(), file_, u"KestuClean", u"Missing"));
  EXPECT_EQ(u"", IniReadString(Os(), file_, u"Nowhere", u"UserDefinedDir"));
}

TEST_F(IniTest, WritesReplaceInPlaceAndAppendMissingSections) {
  Write("; settings\r\n[KestuMain]\r\nSkin=0\r\nAlpha=255\r\n\r\n[KestuClean]\r\nMode=0\r\n");
  IniWriteInteger(Os(), file_, u"KestuMain", u"Skin", 3);
  IniWriteInteger(Os(), file_, u"Health", u"UpdateDay", 7);
  IniWriteString(Os(), file_, u"KestuClean", u"UserDefinedDir", u"");
  std::string text = Read();
  EXPECT_NE(std::string::npos, text.find("; settings\r\n[KestuMain]\r\nSkin=3\r\nAlpha=255\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Mode=0\r\nUserDefinedDir=\r\n")) << text;
  size_t health = text.find("[Health]\r\nUpdateDay=7");
  ASSERT_NE(std::string::npos, health) << text;
  EXPECT_GT(health, text.find("[KestuClean]")) << "a new section lands at the end";
  EXPECT_EQ(3, IniReadInteger(Os(), file_, u"KestuMain", u"Skin"));
  EXPECT_EQ(7, IniReadInteger(Os(), file_, u"Health", u"UpdateDay"));
}

TEST_F(IniTest, WriteIntegerUsesPlainDecimal) {
  for (int32_t value : {0, 42, -1, -2147483647 - 1, 2147483647}) {
    IniWriteInteger(Os(), file_, u"KestuMain", u"Alpha", value);
    EXPECT_EQ(value, IniReadInteger(Os(), file_, u"KestuMain", u"Alpha"));
  }
  EXPECT_NE(std::string::npos, Read().find("Alpha=2147483647"));
}

TEST_F(IniTest, WriteCreatesAMissingFile) {
  IniWriteString(Os(), file_, u"KestuClean", u"UserDefinedDir", u"C:\\Temp");
  EXPECT_EQ(u"C:\\Temp", IniReadString(Os(), file_, u"KestuClean", u"UserDefinedDir"));
}

TEST_F(IniTest, ChineseValuesSurviveTheAnsiFile) {
  IniWriteString(Os(), file_, u"KestuClean", u"UserDefinedDir", u"D:\\垃圾文件");
  EXPECT_EQ(u"D:\\垃圾文件", IniReadString(Os(), file_, u"KestuClean", u"UserDefinedDir"));
}

TEST_F(IniTest, RefusedWriteRaisesWithThePathAsGiven) {
  Write("[KestuMain]\r\nSkin=0\r\n");
  ASSERT_TRUE(Os().SetFileAttributes(file_, kFileAttributeReadOnly));
  try {
    IniWriteInteger(Os(), file_, u"KestuMain", u"Skin", 3);
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(u"Unable to write to " + file_, e.Message());
  }
  EXPECT_EQ("[KestuMain]\r\nSkin=0\r\n", Read());
  Os().SetFileAttributes(file_, kFileAttributeNormal);

  Text missingFolder = machine_->Scratch() + u"\\no such folder\\KestuConfig.ini";
  EXPECT_THROW(IniWriteString(Os(), missingFolder, u"A", u"B", u"C"), EIniFileException);
}

TEST(StrToIntDef, Rules) {
  struct Case {
    const char16_t* text;
    int32_t expected;
  };
  const Case cases[] = {
      {u"", 9},          {u"  12", 12},   {u"12 ", 9},        {u"-", 9},          {u"$", 9},
      {u"$ff", 255},     {u"-$ff", -255}, {u"0x7fffffff", 2147483647},              {u"2147483647", 2147483647},
      {u"-2147483649", 9}, {u"00012", 12}, {u"\t1", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, StrToIntDef(c.text, 9)) << ToUtf8(c.text);
}

}  // namespace
}  // namespace kestu
