// The registry operations against the machine's registry.
#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/Reg.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

constexpr RegRoot kHklm = RegRoot::LocalMachine;

// Each test gets its own machine and a scratch path in key_. SetUp only fetches the path, so a
// test that needs the key makes it through SetRaw or through a registry call whose fourth
// argument, the create flag, is true.
class RegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    key_ = machine_->ScratchKey();
  }
  WindowsServices& Os() { return machine_->Os(); }

  // Stores raw data under the scratch key, as another program would.
  void SetRaw(const Text& name, uint32_t type, const std::string& bytes) {
    KeyHandle key = 0;
    ASSERT_EQ(kErrorSuccess, Os().RegCreateKey(kHklm, key_, &key));
    ASSERT_EQ(kErrorSuccess, Os().RegSetValue(key, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size())));
    Os().RegCloseKey(key);
  }
  // Opens and never creates, so asking does not change the answer. An open that fails for whatever
  // reason counts as a missing key.
  bool KeyExists(const Text& path) {
    KeyHandle key = 0;
    if (Os().RegOpenKey(kHklm, path, &key) != kErrorSuccess) return false;
    Os().RegCloseKey(key);
    return true;
  }
  // Type and size of a value, as stored.
  std::pair<uint32_t, uint32_t> TypeAndSize(const Text& name) {
    KeyHandle key = 0;
    uint32_t type = 0, size = 0;
    EXPECT_EQ(kErrorSuccess, Os().RegOpenKey(kHklm, key_, &key));
    // With a null data pointer the query reports only the type and the size in bytes, including
    // any stored terminator.
    EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key, name, &type, nullptr, &size));
    Os().RegCloseKey(key);
    return {type, size};
  }

  std::unique_ptr<TestMachine> machine_;
  Text key_;
};

TEST_F(RegTest, WriteThenReadRoundTrip) {
  RegWriteString(Os(), kHklm, key_, true, u"Install_Dir", u"C:\\Program Files\\Kestu");
  EXPECT_TRUE(RegValueExists(Os(), kHklm, key_, false, u"Install_Dir"));
  EXPECT_EQ(u"C:\\Program Files\\Kestu", RegReadString(Os(), kHklm, key_, false, u"Install_Dir"));
  // The path has 22 characters, and with the NUL that makes 23 UTF-16 units, or 46 bytes.
  EXPECT_EQ((std::pair<uint32_t, uint32_t>{kRegSz, 46}), TypeAndSize(u"Install_Dir"));
}

TEST_F(RegTest, LeadingBackslashIsDropped) {
  // Written with the backslash and read back without it, so the value is found only if both
  // spellings reach the same key.
  RegWriteString(Os(), kHklm, u"\\" + key_, true, u"LastTime", u"这是您第一次使用");
  EXPECT_EQ(u"这是您第一次使用", RegReadString(Os(), kHklm, key_, false, u"LastTime"));
}

TEST_F(RegTest, EmptyTextIsOneNulAndEmptyNameIsTheDefaultValue) {
  RegWriteString(Os(), kHklm, key_, true, u"LastUpdate", u"");
  EXPECT_EQ((std::pair<uint32_t, uint32_t>{kRegSz, 2}), TypeAndSize(u"LastUpdate"));
  EXPECT_TRUE(RegValueExists(Os(), kHklm, key_, false, u"LastUpdate"));

  RegWriteString(Os(), kHklm, key_, true, u"", u"C:\\Kestu\\Kestu.exe");
  EXPECT_EQ(u"C:\\Kestu\\Kestu.exe", RegReadString(Os(), kHklm, key_, false, u""));
}

TEST_F(RegTest, ExpandStringIsStoredAndReadUnexpanded) {
  RegWriteExpandString(Os(), kHklm, key_, true, u"Readme", u"%ProgramFiles%\\Kestu\\Lisense.txt");
  EXPECT_EQ(kRegExpandSz, TypeAndSize(u"Readme").first);
  EXPECT_EQ(u"%ProgramFiles%\\Kestu\\Lisense.txt", RegReadString(Os(), kHklm, key_, false, u"Readme"));
}

TEST_F(RegTest, WriteReplacesAValueOfAnotherType) {
  // The explicit length keeps the zero bytes; without it the string would end after the first byte
  // and the value would not be a full 4-byte DWORD.
  SetRaw(u"LastTime", kRegDword, std::string("\x05\0\0\0", 4));
  RegWriteString(Os(), kHklm, key_, true, u"LastTime", u"x");
  EXPECT_EQ(kRegSz, TypeAndSize(u"LastTime").first);
}

TEST_F(RegTest, ReadStringEdgeCases) {
  // Stores 12 bytes: five units with a NUL in the middle, then the terminator. The read stops at
  // the first NUL, so "cd" is dropped.
  SetRaw(u"Middle", kRegSz, Utf16Le(std::u16string(u"ab\0cd", 5)) + std::string(2, '\0'));
  SetRaw(u"Empty", kRegBinary, "");
  SetRaw(u"EmptySz", kRegSz, "");
  // Six bytes with no terminator, so the end of the text has to come from the stored size.
  SetRaw(u"NoNul", kRegSz, Utf16Le(u"abc"));
  EXPECT_EQ(u"ab", RegReadString(Os(), kHklm, key_, false, u"Middle"));
  EXPECT_EQ(u"", RegReadString(Os(), kHklm, key_, false, u"Empty"));  // 0 bytes: empty whatever the type
  EXPECT_EQ(u"", RegReadString(Os(), kHklm, key_, false, u"EmptySz"));
  EXPECT_EQ(u"abc", RegReadString(Os(), kHklm, key_, false, u"NoNul"));
  // A missing value and a missing key both read as empty text without raising, just like a stored
  // empty string. RegValueExists is what tells them apart.
  EXPECT_EQ(u"", RegReadString(Os(), kHklm, key_, false, u"Missing"));
  EXPECT_EQ(u"", RegReadString(Os(), kHklm, key_ + u"\\Missing", false, u"Any"));
}

TEST_F(RegTest, ReadOfANonTextValueRaises) {
  // The value must hold data for the type to matter: the zero-byte binary value in
  // ReadStringEdgeCases reads as empty instead of raising.
  SetRaw(u"LastTime", kRegDword, std::string("\x07\0\0\0", 4));
  try {
    RegReadString(Os(), kHklm, key_, false, u"LastTime");
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(u"Invalid data type for 'LastTime'", e.Message());
  }
  EXPECT_TRUE(RegValueExists(Os(), kHklm, key_, false, u"LastTime")) << "any type exists";
}

TEST_F(RegTest, ExistenceTestCreatesTheKeyOnlyWhenAllowed) {
  Text missing = key_ + u"\\Settings";
  EXPECT_FALSE(RegValueExists(Os(), kHklm, missing, false, u"LastTime"));
  EXPECT_FALSE(KeyExists(missing));
  // Still false, because only the key is created and not the value. This call has to come after
  // the one with the flag off, or the check that the key is absent would fail.
  EXPECT_FALSE(RegValueExists(Os(), kHklm, missing, true, u"LastTime"));
  EXPECT_TRUE(KeyExists(missing));
}

TEST_F(RegTest, CreateMakesEveryMissingLevel) {
  Text deep = key_ + u"\\A\\B\\C";
  RegWriteString(Os(), kHklm, deep, true, u"V", u"1");
  EXPECT_TRUE(KeyExists(key_ + u"\\A"));
  EXPECT_TRUE(KeyExists(key_ + u"\\a\\b"));  // names match without case
  EXPECT_EQ(u"1", RegReadString(Os(), kHklm, deep, false, u"V"));
}

TEST_F(RegTest, WriteToAKeyThatDoesNotOpenDoesNothing) {
  Text missing = key_ + u"\\Missing";
  // With the create flag off, both writers return quietly when the key is missing; an exception
  // here would fail the test.
  RegWriteString(Os(), kHklm, missing, false, u"V", u"1");
  RegWriteExpandString(Os(), kHklm, missing, false, u"V", u"1");
  EXPECT_FALSE(KeyExists(missing));
}

}  // namespace
}  // namespace kestu
