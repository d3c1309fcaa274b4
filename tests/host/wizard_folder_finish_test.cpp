// The folder dialog's result in InstallDir, and the finish page's actions.
#include "support/Publisher.h"
#include "tests/host/wizard_fixture.h"

namespace kestu {
namespace {

using Box = ScriptedUi::BoxKind;

struct BrowseCase {
  const char* name;
  const char16_t* chosen;  // empty: cancelled
  const char16_t* expected;
};
// gtest uses this to show the case by name in its messages instead of dumping the bytes of the
// struct.
void PrintTo(const BrowseCase& c, std::ostream* os) { *os << c.name; }

class BrowseTest : public WizardTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, ChosenFolderGetsTheProductFolder) {
  Start();
  Click(kNext);
  Click(kNext);
  // Typed first so that the cancelled case has something to keep, and the others show that it is
  // replaced.
  TypeInstallDir(u"E:\\typed by the user");
  // The scripted dialog cannot wait for a person, so its answer is queued before the click that
  // opens it.
  ui.folderChoices.push_back(GetParam().chosen);
  Click(kBrowse);
  EXPECT_EQ(window.InstallDir(), GetParam().expected);
  auto dialogs = Boxes(Box::FolderDialog);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, u"请选择文件夹。");
  EXPECT_EQ(Current(), kFolder);  // nothing is checked or made here
}

// A drive root already ends in a backslash and gets no second one: "D:\" gives "D:\Kestu", while
// "D:\Tools" gains the separator too. A folder already called Kestu still gets another one inside,
// and a colon further along the path does not make it a root.
INSTANTIATE_TEST_SUITE_P(
    Choices, BrowseTest,
    ::testing::Values(BrowseCase{"DriveRoot", u"D:\\", u"D:\\Kestu"},
                      BrowseCase{"DriveRootLowerCase", u"d:\\", u"d:\\Kestu"},
                      BrowseCase{"Folder", u"D:\\Tools", u"D:\\Tools\\Kestu"},
                      BrowseCase{"AlreadyKestu", u"C:\\Program Files\\Kestu", u"C:\\Program Files\\Kestu\\Kestu"},
                      BrowseCase{"NetworkShare", u"\\\\server\\share", u"\\\\server\\share\\Kestu"},
                      BrowseCase{"ColonInsideOnly", u"C:\\odd:\\x", u"C:\\odd:\\x\\Kestu"},
                      BrowseCase{"Cancelled", u"", u"E:\\typed by the user"}),
    [](const ::testing::TestParamInfo<BrowseCase>& info) { return info.param.name; });

// Finish: product first, then the web site, each when ticked and each started exactly once,
// for the person at the desktop when the machine allows; then the close, without question.
struct FinishCase {
  const char* name;
  bool run;
  bool visitSite;
};
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

// What the machine offers for starting things as the person at the desktop.
struct DesktopCase {
  const char* name;
  // Empty in the case without account control, where the start is expected to be direct.
  std::optional<ElevationType> self;
  DesktopShell shell;
  DesktopStart shellAnswer;
  StartWay expected;
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

// Each pair of ticks meets each kind of desktop, four times four, which makes sixteen tests.
class FinishTest : public WizardTest, public ::testing::WithParamInterface<std::tuple<FinishCase, DesktopCase>> {};

TEST_P(FinishTest, TickedActionsRunThenTheProgramEnds) {
  const auto& [ticks, desktop] = GetParam();
  sim.SetProcessElevationType(desktop.self);
  sim.SetDesktopShell(desktop.shell);
  sim.SetDesktopStartOutcome(desktop.shellAnswer);
  AddPayload();
  sim.AddDrive(u'D');
  Start();
  TypeInstallDir(u"D:\\Apps\\Kestu");
  Click(kNext);
  Click(kNext);
  Click(kNext);
  ASSERT_EQ(Current(), kFinished);
  window.SetChecked(ControlId::Run, ticks.run);
  window.SetChecked(ControlId::VistaHome, ticks.visitSite);
  Click(kFinish);

  std::vector<ShellExecuteCall> expected;
  if (ticks.run)
    expected.push_back({desktop.expected, 0, Text(u"open"), u"D:\\Apps\\Kestu\\Kestu.exe", Text(), Text(), kSwShow});
  if (ticks.visitSite)
    expected.push_back(
        {desktop.expected, 0, std::nullopt, u"" KESTU_PRODUCT_SITE, std::nullopt, std::nullopt, kSwShowNormal});
  const auto& calls = sim.ShellExecuteCalls();
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].way, expected[i].way);
    EXPECT_EQ(calls[i].owner, expected[i].owner);
    EXPECT_EQ(calls[i].verb, expected[i].verb);
    EXPECT_EQ(calls[i].file, expected[i].file);
    EXPECT_EQ(calls[i].parameters, expected[i].parameters);
    EXPECT_EQ(calls[i].directory, expected[i].directory);
    EXPECT_EQ(calls[i].showCommand, expected[i].showCommand);
  }
  EXPECT_TRUE(Boxes(Box::Question).empty());
  EXPECT_TRUE(ui.Terminated());
  // A whole run gives back every file and key it opened; the link object lives until the end
  // of the program, which releases it.
  EXPECT_EQ((OpenObjects{0, 0, 1}), sim.Open()) << Describe(sim.Open());
  form.FormDestroy();
  form.ReleaseShellLinkObject();
  EXPECT_TRUE(sim.Open().None()) << Describe(sim.Open());
}

// The last two desktops differ in who may have started the program. If the shell never took the
// request, a direct start follows; if it took it and then failed, no direct start may follow, or
// the program could open twice.
INSTANTIATE_TEST_SUITE_P(
    Ticks, FinishTest,
    ::testing::Combine(
        ::testing::Values(FinishCase{"Both", true, true}, FinishCase{"RunOnly", true, false},
                          FinishCase{"SiteOnly", false, true}, FinishCase{"Neither", false, false}),
        ::testing::Values(DesktopCase{"AsDesktopUser", ElevationType::Full, DesktopShell::NotElevated,
                                      DesktopStart::Started, StartWay::DesktopShell},
                          DesktopCase{"WithoutAccountControl", std::nullopt, DesktopShell::NotElevated,
                                      DesktopStart::Started, StartWay::Direct},
                          DesktopCase{"ShellUnreachable", ElevationType::Full, DesktopShell::NotElevated,
                                      DesktopStart::NotHandedOver, StartWay::Direct},
                          DesktopCase{"ShellFailsAfterTakingIt", ElevationType::Full, DesktopShell::NotElevated,
                                      DesktopStart::FailedAfterHandOver, StartWay::DesktopShell})),
    [](const ::testing::TestParamInfo<std::tuple<FinishCase, DesktopCase>>& info) {
      // Names such as "RunOnly_AsDesktopUser" must be unique and hold only letters, digits and
      // underscores, as gtest requires.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Start is not called, so these are the states before FormCreate has run.
TEST_F(WizardTest, BothFinishBoxesAreTickedWhenTheWindowIsBuilt) {
  EXPECT_TRUE(window.Checked(ControlId::Run));
  EXPECT_TRUE(window.Checked(ControlId::VistaHome));
  EXPECT_FALSE(window.Visible(ControlId::OverBtn));
}

TEST(WizardErrors, HandlerErrorsBecomeTheDefaultReport) {
  ScriptedUi ui;
  EXPECT_TRUE(RunHandler(ui, [] {}));
  // A full stop is added when the message lacks one. The next error already ends in one and must
  // not get a second.
  EXPECT_FALSE(RunHandler(ui, [] { throw EWriteError(u"Stream write error"); }));
  EXPECT_FALSE(RunHandler(ui, [] { throw EZDecompressionError(u"data error."); }));
  auto reports = ui.BoxesOf(Box::ErrorReport);
  // Three handlers ran but only two threw, so the first must leave no box behind.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, u"Stream write error.");
  EXPECT_EQ(reports[1].text, u"data error.");
  EXPECT_EQ(reports[0].caption, u"青柚百宝安装程序");
  EXPECT_EQ(reports[0].type, kMbOk | kMbIconError);
}

}  // namespace
}  // namespace kestu
