// The folder page refuses install folders that are not full paths, or that hold a name ending
// in a space or a dot, before the folder check can make anything.
#include "support/Reg.h"
#include "support/os/sim/ShellLinkFile.h"
#include "tests/harness/Golden.h"
#include "tests/harness/StoredValues.h"
#include "tests/harness/TestFiles.h"
#include "tests/host/wizard_fixture.h"

namespace kestu {
namespace {

using Box = ScriptedUi::BoxKind;

struct FolderText {
  const char* name;
  const char16_t* text;
  bool usable;
};
void PrintTo(const FolderText& c, std::ostream* os) { *os << c.name; }

const FolderText kFolderTexts[] = {
    {"ProgramFiles", u"C:\\Program Files\\Kestu", true},
    {"LowerCaseDrive", u"d:\\Kestu", true},
    {"ForwardSlashes", u"C:/Tools/Kestu", true},
    {"NetworkShare", u"\\\\server\\share\\Kestu", true},
    {"NetworkShareSlashes", u"//server/share/Kestu", true},
    {"InnerSpace", u"C:\\My Tools\\Kes tu", true},
    {"LeadingDotName", u"C:\\.kestu", true},
    {"DotInsideName", u"C:\\Tools\\v1.2", true},
    {"Chinese", u"C:\\软件\\青柚百宝", true},
    {"TrailingBackslash", u"C:\\Kestu\\", true},
    {"Empty", u"", false},
    {"OneName", u"Kestu", false},
    {"ParentRelative", u"..\\Kestu", false},
    {"CurrentRelative", u".\\Kestu", false},
    {"DriveRelative", u"C:Kestu", false},
    {"DriveOnly", u"C:", false},
    {"RootedWithoutDrive", u"\\Kestu", false},
    {"RootedSlashWithoutDrive", u"/Kestu", false},
    {"LeadingSpace", u" C:\\Kestu", false},
    {"DigitDrive", u"1:\\Kestu", false},
    {"FullWidthDrive", u"Ｃ:\\Kestu", false},
    {"LastEndsInDot", u"C:\\Kestu.", false},
    {"LastEndsInDots", u"C:\\Kestu..", false},
    {"LastEndsInSpace", u"C:\\Kestu ", false},
    {"LastEndsInSpaceBeforeBackslash", u"C:\\Kestu \\", false},
    {"InnerEndsInSpace", u"C:\\Program Files \\Kestu", false},
    {"InnerEndsInDot", u"C:\\Program Files.\\Kestu", false},
    {"InnerEndsInDotSlash", u"C:/Tools./Kestu", false},
    {"ParentStep", u"C:\\Tools\\..\\Kestu", false},
    {"CurrentStep", u"C:\\.\\Kestu", false},
    {"ShareLastEndsInDot", u"\\\\server\\share\\Kestu.", false},
    {"LongPathForm", u"\\\\?\\C:\\Kestu", false},
    {"LongPathFormShare", u"\\\\?\\UNC\\server\\share\\Kestu", false},
    {"LongPathFormSlashes", u"//?/C:/Kestu", false},
    {"DeviceForm", u"\\\\.\\C:\\Kestu", false},
    {"DeviceFormMixed", u"\\/.\\C:\\Kestu", false},
    {"ShareNamedWithQuestionMarkStart", u"\\\\?server\\share\\Kestu", true},
};

std::string CaseName(const ::testing::TestParamInfo<FolderText>& info) { return info.param.name; }

class InstallDirRuleTest : public ::testing::TestWithParam<FolderText> {};

TEST_P(InstallDirRuleTest, FullPathWithoutNamesEndingInSpaceOrDot) {
  EXPECT_EQ(IsUsableInstallDir(GetParam().text), GetParam().usable) << ToUtf8(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Folders, InstallDirRuleTest, ::testing::ValuesIn(kFolderTexts), CaseName);

// On the folder page: a refused text shows the folder message and leaves the machine as it was
// (no file operation at all, so not even the folder check runs); any other text goes on to the
// folder check.
class FolderPageRuleTest : public WizardTest, public ::testing::WithParamInterface<FolderText> {};

TEST_P(FolderPageRuleTest, RefusedBeforeTheFolderCheck) {
  Start();
  Click(kNext);
  Click(kNext);
  TypeInstallDir(GetParam().text);
  sim.ResetOperationCount();
  Click(kNext);
  if (GetParam().usable) {
    EXPECT_GT(sim.OperationCount(), 0u) << "the folder check was not asked";
    return;  // what the check and the run make of it is tested with them
  }
  auto messages = Boxes(Box::Information);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, u"安装目录格式不正确，请重新选择！");
  EXPECT_EQ(messages[0].caption, u"青柚百宝安装程序");
  EXPECT_EQ(Current(), kFolder);
  EXPECT_EQ(window.InstallDir(), GetParam().text);
  EXPECT_EQ(sim.OperationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderPageRuleTest, ::testing::ValuesIn(kFolderTexts), CaseName);

// The texts that Windows would have taken somewhere else: after the refusal nothing exists
// where the folder would have landed, and a full path installs.
struct Landing {
  const char* name;
  const char16_t* text;
  const char16_t* whereItWouldLand;
};
void PrintTo(const Landing& c, std::ostream* os) { *os << c.name; }

class RefusedLandingTest : public WizardTest, public ::testing::WithParamInterface<Landing> {};

TEST_P(RefusedLandingTest, NothingMadeThenAFullPathInstalls) {
  AddPayload();
  Start();
  Click(kNext);
  Click(kNext);
  TypeInstallDir(GetParam().text);
  Click(kNext);
  EXPECT_EQ(Boxes(Box::Information).size(), 1u);
  EXPECT_FALSE(DirectoryExists(sim, GetParam().whereItWouldLand));

  TypeInstallDir(u"C:\\Tools\\Kestu");
  Click(kNext);
  EXPECT_EQ(Current(), kFinished);
  EXPECT_EQ(Boxes(Box::Information).size(), 1u);
  EXPECT_EQ(RegReadString(sim, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", false, u"Install_Dir"), u"C:\\Tools\\Kestu");
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusedLandingTest,
                         ::testing::Values(Landing{"DriveRelative", u"C:Kestu", u"C:\\Kestu"},
                                           Landing{"OneName", u"Kestu", u"C:\\Kestu"},
                                           Landing{"RootedWithoutDrive", u"\\Kestu", u"C:\\Kestu"},
                                           Landing{"LastEndsInDot", u"C:\\Kestu.", u"C:\\Kestu"},
                                           Landing{"InnerEndsInSpace", u"C:\\Tools \\Kestu", u"C:\\Tools \\Kestu"},
                                           Landing{"LongPathForm", u"\\\\?\\C:\\Tools\\Kestu", u"C:\\Tools\\Kestu"}),
                         [](const ::testing::TestParamInfo<Landing>& info) { return info.param.name; });

// The long-path form is refused before anything is written; the plain path then installs, and
// neither the registration nor any link holds the prefix: each is the plain path's value.
TEST_F(WizardTest, LongPathFormRefusedThenThePlainPathIsWhatTheShellSees) {
  AddPayload();
  Start();
  Click(kNext);
  Click(kNext);
  TypeInstallDir(u"\\\\?\\C:\\Kestu");
  Click(kNext);
  ASSERT_EQ(Boxes(Box::Information).size(), 1u);
  EXPECT_EQ(Current(), kFolder);
  EXPECT_FALSE(DirectoryExists(sim, u"C:\\Kestu"));
  EXPECT_FALSE(RegValueExists(sim, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", false, u"Install_Dir"));

  TypeInstallDir(u"C:\\Kestu");
  Click(kNext);
  ASSERT_EQ(Current(), kFinished);
  for (const GoldenValue& expected : GoldenRegistry("C:\\Kestu")) {
    if (expected.onlyWhenAbsent) continue;
    SCOPED_TRACE(expected.key + " " + expected.name);
    const StoredValue value = ReadValue(sim, FromUtf8(expected.key), FromUtf8(expected.name));
    EXPECT_TRUE(value.present);
    EXPECT_EQ(value.text, expected.data);
    EXPECT_EQ(value.text.find("\\\\?\\"), std::string::npos);
  }
  for (const GoldenLink& expected : GoldenLinks("C:\\Kestu")) {
    SCOPED_TRACE(expected.link);
    const Text path = sim.GetSpecialFolderPath(expected.onDesktop ? kCsidlCommonDesktopDirectory : kCsidlCommonPrograms) +
                      u"\\" + FromUtf8(expected.link);
    bool read = false;
    const std::string bytes = ReadBytes(sim, path, &read);
    ASSERT_TRUE(read);
    const auto link = sim::DecodeShellLink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sim.AnsiCodePage());
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(ToUtf8(link->target), expected.target);
    EXPECT_EQ(ToUtf8(link->workingDirectory), expected.working);
  }
}

}  // namespace
}  // namespace kestu
