// The registry through the port: keys made level by level, missing keys, value sizes and
// types, the default value, replacement and handles.
#include <gtest/gtest.h>

#include <vector>

#include "tests/harness/TestBytes.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

class PortRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    path_ = machine_->ScratchKey();
    ASSERT_EQ(kErrorSuccess, Os().RegCreateKey(RegRoot::LocalMachine, path_, &key_));
  }
  void TearDown() override { Os().RegCloseKey(key_); }
  WindowsServices& Os() { return machine_->Os(); }
  uint32_t Open(const Text& path) {
    KeyHandle key = 0;
    uint32_t result = Os().RegOpenKey(RegRoot::LocalMachine, path, &key);
    if (result == kErrorSuccess) Os().RegCloseKey(key);
    return result;
  }
  void Set(const Text& name, uint32_t type, const std::vector<uint8_t>& data) {
    ASSERT_EQ(kErrorSuccess, Os().RegSetValue(key_, name, type, data.data(), static_cast<uint32_t>(data.size())));
  }
  // Type and data of a value, read with a buffer of exactly its size.
  std::pair<uint32_t, std::vector<uint8_t>> Query(const Text& name) {
    uint32_t type = 0, size = 0;
    EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key_, name, &type, nullptr, &size));
    std::vector<uint8_t> data(size);
    EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key_, name, &type, data.data(), &size));
    data.resize(size);
    return {type, data};
  }

  std::unique_ptr<TestMachine> machine_;
  Text path_;
  KeyHandle key_ = 0;
};

TEST_F(PortRegistry, CreateMakesEveryMissingLevelAndOpenNeedsThemAll) {
  EXPECT_EQ(kErrorFileNotFound, Open(path_ + u"\\a"));
  KeyHandle deep = 0;
  ASSERT_EQ(kErrorSuccess, Os().RegCreateKey(RegRoot::LocalMachine, path_ + u"\\a\\b\\c", &deep));
  Os().RegCloseKey(deep);
  EXPECT_EQ(kErrorSuccess, Open(path_ + u"\\a"));
  EXPECT_EQ(kErrorSuccess, Open(path_ + u"\\A\\B"));
  EXPECT_EQ(kErrorSuccess, Open(path_ + u"\\a\\b\\c\\"));
  EXPECT_EQ(kErrorFileNotFound, Open(path_ + u"\\a\\b\\c\\d"));
  EXPECT_EQ(kErrorSuccess, Open(u""));  // the root itself

  KeyHandle ignored = 0;
  EXPECT_EQ(kErrorBadPathname, Os().RegCreateKey(RegRoot::LocalMachine, u"\\" + path_, &ignored));
  EXPECT_EQ(kErrorBadPathname, Os().RegOpenKey(RegRoot::LocalMachine, u"\\" + path_, &ignored));
}

TEST_F(PortRegistry, QueryGivesTypeAndSizeAndAsksForRoom) {
  Set(u"s", kRegSz, Utf16LeBytes(Text(u"hello\0", 6)));
  uint32_t type = 0, size = 0;
  EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key_, u"s", &type, nullptr, &size));
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(12u, size);

  uint8_t small[4];
  size = sizeof small;
  EXPECT_EQ(kErrorMoreData, Os().RegQueryValue(key_, u"S", &type, small, &size));
  EXPECT_EQ(12u, size);

  uint8_t room[12];
  size = sizeof room;
  EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key_, u"s", &type, room, &size));
  EXPECT_EQ(Utf16LeBytes(Text(u"hello\0", 6)), std::vector<uint8_t>(room, room + size));

  EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key_, u"s", nullptr, nullptr, nullptr));
  EXPECT_EQ(kErrorFileNotFound, Os().RegQueryValue(key_, u"missing", &type, nullptr, &size));
}

TEST_F(PortRegistry, EveryTypeKeepsItsBytes) {
  struct Case {
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {u"none", kRegNone, {}},
      {u"text", kRegSz, Utf16LeBytes(Text(u"C:\\Program Files\\Kestu\0", 23))},
      {u"expand", kRegExpandSz, Utf16LeBytes(Text(u"%SystemRoot%\\notepad.exe\0", 25))},
      {u"binary", kRegBinary, {0x00, 0xFF, 0x10, 0x7F}},
      {u"dword", kRegDword, {0x0A, 0x00, 0x00, 0x00}},
      {u"multi", kRegMultiSz, Utf16LeBytes(Text(u"one\0two\0\0", 9))},
      {u"qword", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"empty text", kRegSz, {}},
      {u"中文", kRegSz, Utf16LeBytes(Text(u"青柚百宝\0", 5))},
  };
  for (const Case& c : cases) Set(c.name, c.type, c.data);
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    auto [type, data] = Query(c.name);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data, data);
  }
}

TEST_F(PortRegistry, DefaultValueReplacementAndNames) {
  Set(u"", kRegSz, Utf16LeBytes(Text(u"default\0", 8)));
  Set(u"Install_Dir", kRegSz, Utf16LeBytes(Text(u"C:\\A\0", 5)));
  EXPECT_EQ(Utf16LeBytes(Text(u"default\0", 8)), Query(u"").second);

  // A value of another type is replaced whatever it was; names match without case.
  Set(u"INSTALL_DIR", kRegDword, {7, 0, 0, 0});
  auto [type, data] = Query(u"install_dir");
  EXPECT_EQ(kRegDword, type);
  EXPECT_EQ((std::vector<uint8_t>{7, 0, 0, 0}), data);

  EXPECT_EQ(kErrorNoAccess, Os().RegSetValue(key_, u"x", kRegBinary, nullptr, 4));
  EXPECT_EQ(kErrorSuccess, Os().RegSetValue(key_, u"zero", kRegSz, nullptr, 0));
  EXPECT_EQ(0u, Query(u"zero").second.size());
}

TEST_F(PortRegistry, ClosedHandlesAreInvalid) {
  KeyHandle key = 0;
  ASSERT_EQ(kErrorSuccess, Os().RegOpenKey(RegRoot::LocalMachine, path_, &key));
  EXPECT_EQ(kErrorSuccess, Os().RegCloseKey(key));
  EXPECT_EQ(kErrorInvalidHandle, Os().RegCloseKey(key));
  uint32_t size = 0;
  EXPECT_EQ(kErrorInvalidHandle, Os().RegQueryValue(key, u"x", nullptr, nullptr, &size));
}

}  // namespace
}  // namespace kestu
