// The shortcut set and the product registration against the machine's real all-users folders
// and HKEY_LOCAL_MACHINE: the simulated machine on the host, the system itself under Wine.
// Both write the product's own names, so they refuse to run where the product is installed.
#include <gtest/gtest.h>

#include <string>

#include "engine/CarryOver.h"
#include "engine/Registration.h"
#include "engine/ShortcutSet.h"
#include "support/FileHelpers.h"
#include "support/Reg.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

constexpr char16_t kTestInstallRoot[] = u"C:\\KestuEngineTest";

std::string Utf16Bytes(TextView text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The product's links and group folders in the all-users folders; removed again on the way out.
class ProductLinks {
 public:
  explicit ProductLinks(WindowsServices& os)
      : os_(os),
        desktop_(os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory)),
        programs_(os.GetSpecialFolderPath(kCsidlCommonPrograms)) {}
  ~ProductLinks() { Remove(); }

  bool Ready() const { return !desktop_.empty() && !programs_.empty(); }
  Text Path(const ShortcutRow& row) const {
    return (row.location == kLinkDesktop ? desktop_ : programs_) + u"\\" + Text(row.linkName);
  }
  Text GroupFolder() const { return programs_ + u"\\青柚百宝"; }
  Text ToolsFolder() const { return programs_ + u"\\青柚百宝\\实用工具"; }
  bool AnyPresent() {
    for (const ShortcutRow& row : Shortcuts)
      if (FileExists(os_, Path(row))) return true;
    return DirectoryExists(os_, GroupFolder());
  }
  void Remove() {
    for (const ShortcutRow& row : Shortcuts) os_.DeleteFile(Path(row));
    os_.RemoveDirectory(ToolsFolder());
    os_.RemoveDirectory(GroupFolder());
  }

 private:
  WindowsServices& os_;
  Text desktop_;
  Text programs_;
};

class EngineLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(links_.Ready()) << "the all-users folders are not known on this machine";
    if (links_.AnyPresent()) GTEST_SKIP() << "the product's links exist on this machine already; not touching them";
  }

  // Each link file names its own working folder and description (stored as UTF-16 strings).
  void ExpectLinksFor(const Text& installDir) {
    for (const ShortcutRow& row : Shortcuts) {
      SCOPED_TRACE(ToUtf8(row.linkName));
      bool read = false;
      const std::string bytes = ReadBytes(os_, links_.Path(row), &read);
      ASSERT_TRUE(read);
      EXPECT_NE(bytes.find(Utf16Bytes(row.description)), std::string::npos);
      EXPECT_NE(bytes.find(Utf16Bytes(installDir + Text(row.workingSuffix))), std::string::npos);
    }
  }

  std::unique_ptr<TestMachine> machine_ = TestMachine::Create();
  WindowsServices& os_ = machine_->Os();
  ProductLinks links_{os_};
};

TEST_F(EngineLinksTest, WritesThirteenLinksOnTheDesktopAndInTheTwoGroups) {
  ShellLinkWriter writer(os_);
  const Text installDir = Text(kTestInstallRoot) + u"\\First";
  CreateShortcutSet(writer, installDir);

  EXPECT_TRUE(DirectoryExists(os_, links_.GroupFolder()));
  EXPECT_TRUE(DirectoryExists(os_, links_.ToolsFolder()));
  ExpectLinksFor(installDir);
}

TEST_F(EngineLinksTest, ASecondSetReplacesTheLinksOfTheFirst) {
  ShellLinkWriter writer(os_);
  const Text firstDir = Text(kTestInstallRoot) + u"\\First";
  const Text secondDir = Text(kTestInstallRoot) + u"\\Second";
  CreateShortcutSet(writer, firstDir);
  CreateShortcutSet(writer, secondDir);  // both groups exist now: nothing to make, no error

  ExpectLinksFor(secondDir);
  for (const ShortcutRow& row : Shortcuts) {
    const std::string bytes = ReadBytes(os_, links_.Path(row));
    EXPECT_EQ(bytes.find(Utf16Bytes(firstDir)), std::string::npos) << ToUtf8(row.linkName);
  }
}

// --- registration ---

struct StoredValue {
  bool present = false;
  uint32_t type = kRegNone;
  Text text;
};

StoredValue ReadValue(WindowsServices& os, const Text& keyPath, const Text& name) {
  StoredValue value;
  KeyHandle key = 0;
  if (os.RegOpenKey(RegRoot::LocalMachine, keyPath, &key) != kErrorSuccess) return value;
  uint32_t size = 0;
  if (os.RegQueryValue(key, name, &value.type, nullptr, &size) == kErrorSuccess) {
    std::u16string data((size + 1) / 2, u'\0');
    value.present = os.RegQueryValue(key, name, &value.type, reinterpret_cast<uint8_t*>(data.data()), &size) ==
                    kErrorSuccess;
    value.text = data.substr(0, data.find(u'\0'));
  }
  os.RegCloseKey(key);
  return value;
}

class EngineRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a folder of this test may stand in Install_Dir: anything else is a real installation.
    const Text earlier = RegReadString(os_, RegRoot::LocalMachine, Text(kProductKey), false, u"Install_Dir");
    if (!earlier.empty() && earlier.rfind(kTestInstallRoot, 0) != 0)
      GTEST_SKIP() << "the product is registered on this machine; not touching it";
  }

  std::unique_ptr<TestMachine> machine_ = TestMachine::Create();
  WindowsServices& os_ = machine_->Os();
};

TEST_F(EngineRegistrationTest, WritesEveryValueWithItsKindAndKeepsTheHistoryValues) {
  // The history values exist already (an earlier installation): registration keeps them.
  RegWriteString(os_, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", u"2010-12-06");
  RegWriteString(os_, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastUpdate", u"");

  const Text dir = Text(kTestInstallRoot) + u"\\Program Files\\Kestu";
  RegisterProduct(os_, dir);

  struct Expected {
    TextView key;
    TextView name;
    uint32_t type;
    Text text;
  };
  const Expected expected[] = {
      {kProductKey, u"Install_Dir", kRegSz, dir},
      {kAppPathKey, u"", kRegSz, dir + u"\\Kestu.exe"},
      {kAppPathKey, u"Path", kRegSz, dir},
      {kSettingsKey, u"LastTime", kRegSz, u"2010-12-06"},
      {kSettingsKey, u"LastUpdate", kRegSz, u""},
      {kUninstallKey, u"Comments", kRegSz, u"青柚百宝（Kestu）是一款系统辅助优化类工具。"},
      {kUninstallKey, u"Contact", kRegSz, u"" KESTU_CONTACT},
      {kUninstallKey, u"DisplayIcon", kRegSz, dir + u"\\Kestu.exe"},
      {kUninstallKey, u"DisplayName", kRegSz, u"青柚百宝"},
      {kUninstallKey, u"Readme", kRegExpandSz, dir + u"\\Lisense.txt"},
      {kUninstallKey, u"UninstallString", kRegSz, dir + u"\\Uninstall.exe"},
      {kUninstallKey, u"Publisher", kRegSz, u"木舟软件坊"},
      {kUninstallKey, u"URLInfoAbout", kRegSz, u"" KESTU_HOME_PAGE},
      {kUninstallKey, u"HelpLink", kRegSz, u"" KESTU_FORUM},
      {kUninstallKey, u"URLUpdateInfo", kRegSz, u"" KESTU_HOME_PAGE},
  };
  for (const Expected& row : expected) {
    SCOPED_TRACE(ToUtf8(row.name));
    const StoredValue value = ReadValue(os_, Text(row.key), Text(row.name));
    ASSERT_TRUE(value.present);
    EXPECT_EQ(value.type, row.type);
    EXPECT_EQ(ToUtf8(value.text), ToUtf8(row.text));
  }
}

TEST_F(EngineRegistrationTest, ASecondRegistrationPointsEveryPathAtTheNewFolder) {
  RegisterProduct(os_, Text(kTestInstallRoot) + u"\\One");
  const Text second = Text(kTestInstallRoot) + u"\\Two";
  RegisterProduct(os_, second);

  EXPECT_EQ(ToUtf8(ReadValue(os_, Text(kProductKey), u"Install_Dir").text), ToUtf8(second));
  EXPECT_EQ(ToUtf8(ReadValue(os_, Text(kAppPathKey), u"").text), ToUtf8(second + u"\\Kestu.exe"));
  EXPECT_EQ(ToUtf8(ReadValue(os_, Text(kUninstallKey), u"Readme").text), ToUtf8(second + u"\\Lisense.txt"));
  EXPECT_EQ(ToUtf8(ReadValue(os_, Text(kUninstallKey), u"UninstallString").text), ToUtf8(second + u"\\Uninstall.exe"));
}

}  // namespace
}  // namespace kestu
