// Step navigation: every transition of the state table, the close guard and the hand-off.
#include <vector>

#include "support/Reg.h"
#include "tests/host/wizard_fixture.h"

namespace kestu {
namespace {

using Box = ScriptedUi::BoxKind;

struct Walk {
  const char* name;
  std::vector<Handler> clicks;
  Look expected;
};
void PrintTo(const Walk& c, std::ostream* os) { *os << c.name; }

class NavigationTest : public WizardTest, public ::testing::WithParamInterface<Walk> {};

TEST_P(NavigationTest, ClicksLeadToTheState) {
  Start();
  for (Handler click : GetParam().clicks) Click(click);
  EXPECT_EQ(Current(), GetParam().expected);
  EXPECT_TRUE(ui.Boxes().empty());
  EXPECT_FALSE(ui.Terminated());
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, NavigationTest,
    ::testing::Values(Walk{"Start", {}, kWelcome},                                  //
                      Walk{"WelcomeNext", {kNext}, kLicense},                       //
                      Walk{"LicenseNext", {kNext, kNext}, kFolder},                 //
                      Walk{"LicenseBack", {kNext, kBack}, kWelcome},                //
                      Walk{"FolderBack", {kNext, kNext, kBack}, kLicense},          //
                      Walk{"FolderBackBack", {kNext, kNext, kBack, kBack}, kWelcome},
                      Walk{"FolderBackNext", {kNext, kNext, kBack, kNext}, kFolder},
                      Walk{"LicenseBackNext", {kNext, kBack, kNext}, kLicense}),
    [](const ::testing::TestParamInfo<Walk>& info) { return info.param.name; });

TEST_F(NavigationTest, FolderNextHandsOverToTheInstallRun) {
  AddPayload();
  Start();
  Look duringCopy{};
  ui.onProcessMessages = [&](int pass) {
    if (pass == 1) duringCopy = Current();
  };
  Click(kNext);
  Click(kNext);
  Click(kNext);
  EXPECT_EQ(duringCopy, kCopying);
  EXPECT_EQ(Current(), kFinished);
  EXPECT_TRUE(ui.Boxes().empty());
  EXPECT_EQ(window.ProgressPosition(), 112);
  EXPECT_EQ(window.ProgressMaximum(), 114);
  EXPECT_TRUE(DirectoryExists(sim, u"C:\\Program Files\\Kestu\\WebPage\\images"));
  EXPECT_TRUE(FileExists(sim, u"C:\\Program Files\\Kestu\\Kestu.exe"));
  EXPECT_EQ(RegReadString(sim, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", false, u"Install_Dir"),
            u"C:\\Program Files\\Kestu");
  EXPECT_EQ(window.Caption(ControlId::StatusLabel), u"正在删除生成的临时文件");
}

TEST_F(NavigationTest, FailedRunStaysOnTheCopyPageAfterTheErrorReport) {
  Start();  // no payload: the first entry's resource is missing
  Click(kNext);
  Click(kNext);
  Click(kNext);
  Look failed = kCopying;
  EXPECT_EQ(Current(), failed);
  auto reports = Boxes(Box::ErrorReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, u"Resource whatsnewtxt not found.");
  EXPECT_EQ(reports[0].caption, u"青柚百宝安装程序");
  EXPECT_EQ(reports[0].type, kMbOk | kMbIconError);
  EXPECT_EQ(window.ProgressPosition(), 2);

  // The only way out is the title-bar close, with its question.
  form.Close();
  ASSERT_EQ(Boxes(Box::Question).size(), 1u);
  EXPECT_TRUE(ui.Terminated());
}

// An install folder the check refuses, then one it accepts.
struct RefusedFolder {
  const char* name;
  const char16_t* folder;
};
void PrintTo(const RefusedFolder& c, std::ostream* os) { *os << c.name; }

class RefusedFolderTest : public WizardTest, public ::testing::WithParamInterface<RefusedFolder> {};

TEST_P(RefusedFolderTest, MessageThenFolderPageAgainThenAValidFolderInstalls) {
  AddPayload();
  Start();
  Click(kNext);
  Click(kNext);
  TypeInstallDir(GetParam().folder);
  Click(kNext);

  auto messages = Boxes(Box::Information);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, u"安装目录格式不正确，请重新选择！");
  EXPECT_EQ(messages[0].caption, u"青柚百宝安装程序");
  EXPECT_EQ(Current(), kFolder);
  EXPECT_EQ(window.InstallDir(), GetParam().folder);  // kept for the user to correct
  EXPECT_FALSE(FileExists(sim, u"C:\\Program Files\\Kestu\\Kestu.exe"));

  TypeInstallDir(u"C:\\Tools\\Kestu");
  Click(kNext);
  EXPECT_EQ(Current(), kFinished);
  EXPECT_TRUE(FileExists(sim, u"C:\\Tools\\Kestu\\Kestu.exe"));
  EXPECT_EQ(Boxes(Box::Information).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusedFolderTest,
                         ::testing::Values(RefusedFolder{"Empty", u""},
                                           RefusedFolder{"MissingDrive", u"Q:\\Kestu"},
                                           RefusedFolder{"InvalidName", u"C:\\Kes|tu"}),
                         [](const ::testing::TestParamInfo<RefusedFolder>& info) { return info.param.name; });

// Cancel on the first three pages, answered OK or Cancel.
struct CancelCase {
  const char* name;
  int nexts;
  int answer;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelTest : public WizardTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, QuestionGuardsTheClose) {
  const std::string registry = Registry();
  Start();
  for (int i = 0; i < GetParam().nexts; ++i) Click(kNext);
  const Look before = Current();
  ui.closeAnswers.push_back(GetParam().answer);
  Click(kCancel);

  auto questions = Boxes(Box::Question);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, u"确定要退出安装程序吗？");
  EXPECT_EQ(questions[0].caption, u"青柚百宝");
  EXPECT_EQ(questions[0].type, kMbOkCancel);
  EXPECT_EQ(ui.Terminated(), GetParam().answer == kIdOk);
  EXPECT_EQ(Current(), before);
  // Nothing of the product is written before the install run.
  EXPECT_FALSE(DirectoryExists(sim, u"C:\\Program Files\\Kestu"));
  EXPECT_FALSE(RegValueExists(sim, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", false, u"Install_Dir"));
  EXPECT_EQ(Registry(), registry) << "a key or a value was made before the install run";
}

INSTANTIATE_TEST_SUITE_P(Pages, CancelTest,
                         ::testing::Values(CancelCase{"WelcomeOk", 0, kIdOk}, CancelCase{"WelcomeCancel", 0, kIdCancel},
                                           CancelCase{"LicenseOk", 1, kIdOk}, CancelCase{"LicenseCancel", 1, kIdCancel},
                                           CancelCase{"FolderOk", 2, kIdOk}, CancelCase{"FolderCancel", 2, kIdCancel}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST_F(NavigationTest, FormCloseSetsTheActionFromTheAnswer) {
  Start();
  CloseAction action = CloseAction::Hide;
  ui.closeAnswers = {kIdCancel, kIdOk};
  form.FormClose(action);
  EXPECT_EQ(action, CloseAction::None);
  form.FormClose(action);
  EXPECT_EQ(action, CloseAction::Free);
}

TEST_F(NavigationTest, CloseOnTheFinishPageAsksNothing) {
  Start();
  window.SetActivePage(Page::Over);
  CloseAction action = CloseAction::Hide;
  form.FormClose(action);
  EXPECT_EQ(action, CloseAction::Hide);
  form.Close();
  EXPECT_TRUE(Boxes(Box::Question).empty());
  EXPECT_TRUE(ui.Terminated());
}

// A close confirmed while the run lets messages through: the run still completes every
// stage, then the program ends; the finish actions never happen.
struct CloseDuringCopy {
  const char* name;
  int answer;
};
void PrintTo(const CloseDuringCopy& c, std::ostream* os) { *os << c.name; }

class CloseDuringCopyTest : public WizardTest, public ::testing::WithParamInterface<CloseDuringCopy> {};

TEST_P(CloseDuringCopyTest, RunCompletesWhateverTheAnswer) {
  AddPayload();
  Start();
  Click(kNext);
  Click(kNext);
  ui.closeAnswers.push_back(GetParam().answer);
  ui.onProcessMessages = [this](int pass) {
    if (pass == 17) form.Close();  // the title-bar close during the payload loop
  };
  Click(kNext);

  ASSERT_EQ(Boxes(Box::Question).size(), 1u);
  EXPECT_EQ(ui.Terminated(), GetParam().answer == kIdOk);
  EXPECT_EQ(Current(), kFinished);
  EXPECT_EQ(ui.MessagePasses(), 92);
  EXPECT_TRUE(FileExists(sim, u"C:\\Program Files\\Kestu\\WebPage\\Tools.htm"));  // the last entry
  EXPECT_TRUE(FileExists(sim, u"C:\\Users\\Public\\Desktop\\青柚百宝.lnk"));
  EXPECT_TRUE(FileExists(sim, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\青柚百宝\\实用工具\\垃圾文件清理.lnk"));
  EXPECT_TRUE(RegValueExists(sim, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", false, u"Install_Dir"));
  EXPECT_TRUE(sim.ShellExecuteCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringCopyTest,
                         ::testing::Values(CloseDuringCopy{"Ok", kIdOk}, CloseDuringCopy{"Cancel", kIdCancel}),
                         [](const ::testing::TestParamInfo<CloseDuringCopy>& info) { return info.param.name; });

TEST_F(NavigationTest, StepLineNamesTheStep) {
  for (int step = 1; step <= 5; ++step)
    EXPECT_EQ(StepLine(step), u"当前第" + IntToText(step) + u"步，共5步。");
}

// The keyboard during the copy. Keys typed while the run lets messages through meet only
// disabled buttons; keys typed after its last message pass (links, registry) would be handled
// on the finish page, where Enter clicks the focused Finish before the check boxes were seen:
// they are dropped once the finish page is up. Keys typed after that are the user's.
class TypedKeysObserver : public WindowObserver {
 public:
  TypedKeysObserver(const WindowModel& window, ScriptedUi& ui) : window_(window), ui_(ui) {}
  void ControlChanged(ControlId id) override {
    if (id != ControlId::StatusLabel) return;
    const Text& caption = window_.Caption(id);
    if (caption.rfind(u"正在解压缩：", 0) == 0 && !typedDuringPayload) {
      ui_.TypeKey(DialogKey::Enter);
      typedDuringPayload = true;
    }
    if (caption == u"正在创建快捷方式" || caption == u"正在更新系统键值") {
      ui_.TypeKey(DialogKey::Enter);
      passesWhenTypedLate.push_back(ui_.MessagePasses());
    }
  }
  void ActivePageChanged(Page page) override {
    if (page == Page::Over) keysWaitingWhenFinishShown = ui_.TypedKeys().size();
  }
  void ProgressChanged(int, int) override {}

  bool typedDuringPayload = false;
  std::vector<int> passesWhenTypedLate;
  size_t keysWaitingWhenFinishShown = 0;

 private:
  const WindowModel& window_;
  ScriptedUi& ui_;
};

TEST_F(NavigationTest, KeysTypedAfterTheLastMessagePassAreDroppedWhenTheFinishPageIsUp) {
  AddPayload();
  Start();
  Click(kNext);
  Click(kNext);
  TypedKeysObserver keys(window, ui);
  window.SetObserver(&keys);
  Click(kNext);
  window.SetObserver(nullptr);
  EXPECT_EQ(Current(), kFinished);

  EXPECT_TRUE(keys.typedDuringPayload);
  EXPECT_EQ(ui.KeysHandled(), 1);  // the one typed during the payload, at the next pass
  // Both late keys came after the last pass, still waited when the finish page went up, and
  // were dropped then: none is left for the finish page.
  EXPECT_EQ(keys.passesWhenTypedLate, (std::vector<int>{ui.MessagePasses(), ui.MessagePasses()}));
  EXPECT_EQ(keys.keysWaitingWhenFinishShown, 2u);
  EXPECT_EQ(ui.KeysDiscarded(), 2);
  EXPECT_TRUE(ui.TypedKeys().empty());

  // On the finish page the keys are the user's again: nothing drops them before the loop does.
  ui.TypeKey(DialogKey::Enter);
  EXPECT_EQ(ui.TypedKeys().size(), 1u);
  EXPECT_EQ(ui.KeysDiscarded(), 2);
  EXPECT_FALSE(ui.Terminated());
}

}  // namespace
}  // namespace kestu
