// The shortcut set and the product registration against the machine's real all-users folders
// and HKEY_LOCAL_MACHINE: the simulated machine on the host, the system itself under Wine.
// Both write the product's own names, so they refuse to run where the product is installed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/CarryOver.h"
#include "engine/Registration.h"
#include "engine/ShortcutSet.h"
#include "support/FileHelpers.h"
#include "support/Reg.h"
#include "tests/harness/Golden.h"
#include "tests/harness/StoredValues.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

constexpr char16_t kTestInstallRoot[] = u"C:\\KestuEngineTest";

// The product's links and group folders in the all-users folders; removed again on the way out.
class ProductLinks {
 public:
  explicit ProductLinks(WindowsServices& os)
      : os_(os),
        desktop_(os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory)),
        programs_(os.GetSpecialFolderPath(kCsidlCommonPrograms)) {}
  ~ProductLinks() { Remove(); }

  bool Ready() const { return !desktop_.empty() && !programs_.empty(); }
  Text Path(const GoldenLink& link) const { return (link.onDesktop ? desktop_ : programs_) + u"\\" + FromUtf8(link.link); }
  Text GroupFolder() const { return programs_ + u"\\青柚百宝"; }
  Text ToolsFolder() const { return programs_ + u"\\青柚百宝\\实用工具"; }
  bool AnyPresent() {
    for (const GoldenLink& link : GoldenLinks(""))
      if (FileExists(os_, Path(link))) return true;
    return DirectoryExists(os_, GroupFolder());
  }
  void Remove() {
    for (const GoldenLink& link : GoldenLinks("")) os_.DeleteFile(Path(link));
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
    const std::vector<GoldenLink> expected = GoldenLinks(ToUtf8(installDir));
    ASSERT_EQ(expected.size(), 13u);
    for (const GoldenLink& link : expected) {
      SCOPED_TRACE(link.link);
      bool read = false;
      const std::string bytes = ReadBytes(os_, links_.Path(link), &read);
      ASSERT_TRUE(read);
      EXPECT_NE(bytes.find(Utf16Le(FromUtf8(link.description))), std::string::npos);
      EXPECT_NE(bytes.find(Utf16Le(FromUtf8(link.working))), std::string::npos);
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
  for (const GoldenLink& link : GoldenLinks(ToUtf8(secondDir))) {
    const std::string bytes = ReadBytes(os_, links_.Path(link));
    EXPECT_EQ(bytes.find(Utf16Le(firstDir)), std::string::npos) << link.link;
  }
}

// --- registration ---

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
  const std::map<std::string, std::string> earlier = {{"LastTime", "2010-12-06"}, {"LastUpdate", ""}};
  for (const auto& [name, text] : earlier)
    RegWriteString(os_, RegRoot::LocalMachine, Text(kSettingsKey), true, FromUtf8(name), FromUtf8(text));

  const Text dir = Text(kTestInstallRoot) + u"\\Program Files\\Kestu";
  RegisterProduct(os_, dir);

  for (const GoldenValue& row : GoldenRegistry(ToUtf8(dir))) {
    SCOPED_TRACE(row.key + " " + row.name);
    const StoredValue value = ReadValue(os_, FromUtf8(row.key), FromUtf8(row.name));
    ASSERT_TRUE(value.present);
    EXPECT_EQ(value.type, row.type);
    EXPECT_EQ(value.text, row.onlyWhenAbsent ? earlier.at(row.name) : row.data);
  }
}

TEST_F(EngineRegistrationTest, ASecondRegistrationPointsEveryPathAtTheNewFolder) {
  RegisterProduct(os_, Text(kTestInstallRoot) + u"\\One");
  const Text second = Text(kTestInstallRoot) + u"\\Two";
  RegisterProduct(os_, second);

  for (const GoldenValue& row : GoldenRegistry(ToUtf8(second))) {
    if (row.onlyWhenAbsent) continue;
    EXPECT_EQ(ReadValue(os_, FromUtf8(row.key), FromUtf8(row.name)).text, row.data) << row.key << " " << row.name;
  }
}

}  // namespace
}  // namespace kestu
