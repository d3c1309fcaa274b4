// Start-up: header pictures, the system gate, the temporary folder, the proposed install
// folder and the shell link object, with the failures start-up survives.
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/Publisher.h"
#include "support/Reg.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/host/wizard_fixture.h"

namespace kestu {
namespace {

using Box = ScriptedUi::BoxKind;

TEST_F(WizardTest, HeaderPictureIsSharedByTheFourPagesAfterTheWelcome) {
  // Checked before Start(): the first logo already carries the header picture while the second has
  // none, so the loop below proves that start-up hands it on.
  EXPECT_EQ(window.PictureOf(ControlId::TopLogo1), Picture::Header);
  EXPECT_EQ(window.PictureOf(ControlId::TopLogo2), Picture::None);
  Start();
  for (ControlId logo : {ControlId::TopLogo1, ControlId::TopLogo2, ControlId::TopLogo3, ControlId::TopLogo4})
    EXPECT_EQ(window.PictureOf(logo), Picture::Header);
  EXPECT_EQ(window.PictureOf(ControlId::BeginImage), Picture::Welcome);
  EXPECT_EQ(form.StepIndex(), 0);
  EXPECT_EQ(window.ActivePage(), Page::Welcome);
}

// One Windows version and whether start-up turns it away.
struct GateCase {
  const char* name;
  OsVersion version;
  bool refused;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class GateTest : public WizardTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, OnlyMajorVersionSixPasses) {
  // The version belongs to the simulated machine and has to be set before Start(), where the gate
  // runs.
  sim.SetVersion(GetParam().version);
  const std::string registry = Registry();
  Start();
  EXPECT_EQ(Registry(), registry) << "start-up made a key or a value";
  auto messages = Boxes(Box::Information);
  // A refusal shows one message, opens the download page and ends the program without showing the
  // main form. The other versions must leave no trace of any of these.
  if (GetParam().refused) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, u"青柚百宝Win7版只适用于Vista或Windows 7系统，请您下载使用青柚百宝");
    EXPECT_EQ(messages[0].caption, u"青柚百宝安装程序");
    EXPECT_FALSE(ui.ShowMainForm());
    EXPECT_TRUE(ui.Terminated());
    // Fatal, because the next line takes the first call by index.
    ASSERT_EQ(sim.ShellExecuteCalls().size(), 1u);
    const ShellExecuteCall& call = sim.ShellExecuteCalls()[0];
    EXPECT_EQ(call.owner, ui.Window());
    // The verb, parameters and directory must be absent, not merely empty; with no verb
    // ShellExecute uses the default action for the address.
    EXPECT_FALSE(call.verb.has_value());
    // The empty u"" literal joins with the macro's literal and makes the whole a char16_t string,
    // so the macro must expand to a plain string literal.
    EXPECT_EQ(call.file, u"" KESTU_DOWNLOAD_PAGE);
    EXPECT_FALSE(call.parameters.has_value());
    EXPECT_FALSE(call.directory.has_value());
    EXPECT_EQ(call.showCommand, kSwShowNormal);
  } else {
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(ui.ShowMainForm());
    EXPECT_FALSE(ui.Terminated());
    EXPECT_TRUE(sim.ShellExecuteCalls().empty());
  }
  // A refused system still runs the rest of start-up.
  EXPECT_EQ(form.TempDir(), u"C:\\Users\\User\\AppData\\Local\\Temp");
  // These values match those of an accepted system with default settings, so the refusal must not
  // cut start-up short.
  EXPECT_EQ(window.InstallDir(), u"C:\\Program Files\\Kestu");
  EXPECT_TRUE(form.HasShellLinkObject());
}

INSTANTIATE_TEST_SUITE_P(Versions, GateTest,
                         ::testing::Values(GateCase{"XP_5_1", {5, 1, 2600}, true},
                                           GateCase{"Vista_6_0", {6, 0, 6002}, false},
                                           GateCase{"Win7_6_1", {6, 1, 7601}, false},
                                           // Windows 8 and later tell setup.exe 6.2 (no supportedOS in its
                                           // manifest): it runs there as on Vista and 7.
                                           GateCase{"Win8_6_2", {6, 2, 9200}, false},
                                           GateCase{"Win81_6_3", {6, 3, 9600}, false},
                                           GateCase{"Win10_10_0", {10, 0, 19045}, false},
                                           GateCase{"Win11_10_0_22000", {10, 0, 22000}, false}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

// The folder as the system reports it, and as the form must keep it.
struct TempCase {
  const char* name;
  const char16_t* systemPath;
  const char16_t* tempDir;
};
void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }

class TempDirTest : public WizardTest, public ::testing::WithParamInterface<TempCase> {};

TEST_P(TempDirTest, AtMostOneTrailingBackslashGoes) {
  // Must come before Start(), which reads the path once into the form.
  sim.SetTempPath(GetParam().systemPath);
  Start();
  EXPECT_EQ(form.TempDir(), GetParam().tempDir);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TempDirTest,
    ::testing::Values(
        TempCase{"TrailingBackslash", u"C:\\Users\\A\\AppData\\Local\\Temp\\", u"C:\\Users\\A\\AppData\\Local\\Temp"},
        TempCase{"NoBackslash", u"C:\\Temp", u"C:\\Temp"},
        TempCase{"TwoBackslashes", u"C:\\Temp\\\\", u"C:\\Temp\\"},
        TempCase{"DriveRoot", u"D:\\", u"D:"},
        TempCase{"LongerThanTheOldBuffer",
                 u"C:\\Users\\A-very-long-user-name-that-goes-on-and-on\\AppData\\Local\\Temp\\"
                 u"and-a-folder-below-it-as-well\\",
                 u"C:\\Users\\A-very-long-user-name-that-goes-on-and-on\\AppData\\Local\\Temp\\"
                 u"and-a-folder-below-it-as-well"}),
    [](const ::testing::TestParamInfo<TempCase>& info) { return info.param.name; });

// The proposal: ProgramFilesDir + "\Kestu", replaced by Install_Dir of an earlier install.
struct ProposalCase {
  const char* name;
  // Changes the simulated machine before start-up; it gets the fixture so that it can reach sim.
  std::function<void(WizardTest&)> prepare;
  const char16_t* proposal;
  // When set, exactly one error box with this text is expected.
  const char16_t* errorReport;  // null: none
};
void PrintTo(const ProposalCase& c, std::ostream* os) { *os << c.name; }

// Plants a text value under the local machine root, the type start-up expects for both folder
// values.
void WriteText(WindowsServices& os, const Text& key, const Text& name, const Text& value) {
  RegWriteString(os, RegRoot::LocalMachine, key, true, name, value);
}

// Goes through the raw registry calls because a value of the wrong type is wanted. A failed ASSERT
// here returns from this helper only, so the calling test goes on with its failure recorded.
void WriteDword(WindowsServices& os, const Text& key, const Text& name, uint32_t value) {
  KeyHandle handle = 0;
  ASSERT_EQ(os.RegCreateKey(RegRoot::LocalMachine, key, &handle), kErrorSuccess);
  // The 4 is the size of the uint32_t, passed as raw bytes.
  ASSERT_EQ(os.RegSetValue(handle, name, kRegDword, reinterpret_cast<const uint8_t*>(&value), 4), kErrorSuccess);
  os.RegCloseKey(handle);
}

constexpr char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kProduct[] = u"SOFTWARE\\Kestu";

class ProposalTest : public WizardTest, public ::testing::WithParamInterface<ProposalCase> {};

TEST_P(ProposalTest, InstallDirIsProposed) {
  // Has to precede Start(), since the proposal is worked out there from whatever the registry
  // holds by then.
  GetParam().prepare(*this);
  Start();
  EXPECT_EQ(window.InstallDir(), GetParam().proposal);
  auto reports = Boxes(Box::ErrorReport);
  if (GetParam().errorReport) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, GetParam().errorReport);
    EXPECT_EQ(reports[0].caption, u"青柚百宝安装程序");
  } else {
    EXPECT_TRUE(reports.empty());
  }
  EXPECT_TRUE(form.HasShellLinkObject());  // the steps after a failing one still run
}

// The rows show the order of the two lookups. The proposal from ProgramFilesDir is set first, so a
// wrongly typed Install_Dir is reported but leaves C:\Program Files\Kestu standing. A wrongly
// typed ProgramFilesDir fails before anything is set, and the field stays empty. An Install_Dir
// that exists but is empty still counts as an earlier install and replaces the proposal with
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Registry, ProposalTest,
    ::testing::Values(
        ProposalCase{"ProgramFilesDirOnly", [](WizardTest&) {}, u"C:\\Program Files\\Kestu", nullptr},
        ProposalCase{"OtherProgramFilesDir",
                     [](WizardTest& t) { WriteText(t.sim, kCurrentVersion, u"ProgramFilesDir", u"D:\\Programme"); },
                     u"D:\\Programme\\Kestu", nullptr},
        ProposalCase{"ProgramFilesKeyNotOpenable",
                     [](WizardTest& t) {
                       // The count restarts so that operation 1 is the first one of start-up and
                       // not one made by the fixture. The denied open gives no report: the folder
                       // counts as empty, and only \Kestu remains.
                       t.sim.ResetOperationCount();
                       t.sim.SetFaultPlan(1, kErrorAccessDenied);  // start-up's first registry call
                     },
                     u"\\Kestu", nullptr},
        ProposalCase{"EarlierInstall",
                     [](WizardTest& t) { WriteText(t.sim, kProduct, u"Install_Dir", u"D:\\Tools\\Kestu"); },
                     u"D:\\Tools\\Kestu", nullptr},
        ProposalCase{"EarlierInstallEmpty", [](WizardTest& t) { WriteText(t.sim, kProduct, u"Install_Dir", u""); },
                     u"", nullptr},
        ProposalCase{"EarlierInstallNotText", [](WizardTest& t) { WriteDword(t.sim, kProduct, u"Install_Dir", 7); },
                     u"C:\\Program Files\\Kestu", u"Invalid data type for 'Install_Dir'."},
        ProposalCase{"ProgramFilesDirNotText",
                     [](WizardTest& t) { WriteDword(t.sim, kCurrentVersion, u"ProgramFilesDir", 7); }, u"",
                     u"Invalid data type for 'ProgramFilesDir'."}),
    [](const ::testing::TestParamInfo<ProposalCase>& info) { return info.param.name; });

// A machine whose registry lacks ProgramFilesDir: an empty regedit export on a machine folder.
TEST(WizardStartup, NoProgramFilesDirProposesKestuAtTheRoot) {
  // Owns the folder for the whole test; the SimWindows objects below are made and destroyed within
  // its life.
  const HostTempFolder machine("kestu-wizard");
  const std::string& folder = machine.Path();
  { SimWindows fresh(folder); }
  {
    // The first SimWindows is gone before its registry file is replaced. This block closes the
    // stream, so the new content is on disk before the second one loads it.
    std::ofstream registry(folder + "/registry.reg", std::ios::binary | std::ios::trunc);
    // The byte order mark and the header line of a regedit export, with no keys after them.
    const char16_t header[] = u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n";
    // The subtraction drops the terminating null, which sizeof counts and which does not belong in
    // the file.
    registry.write(reinterpret_cast<const char*>(header), sizeof(header) - sizeof(char16_t));
  }
  {
    // Declared before the wizard that uses it, so it is destroyed after it.
    SimWindows sim(folder);
    HeadlessWizard wizard(sim);
    wizard.Start();
    EXPECT_EQ(wizard.window.InstallDir(), u"\\Kestu");
    // A missing value is no error: the empty folder simply gets \Kestu appended, without a report.
    EXPECT_TRUE(wizard.ui.Boxes().empty());
  }
}

// A way in which creating the shell link object fails, and the text start-up reports for it.
struct LinkObjectCase {
  const char* name;
  ShellLinkAvailability availability;
  const char16_t* report;
};
void PrintTo(const LinkObjectCase& c, std::ostream* os) { *os << c.name; }

class LinkObjectTest : public WizardTest, public ::testing::WithParamInterface<LinkObjectCase> {};

TEST_P(LinkObjectTest, WithoutTheObjectTheWizardInstallsWithoutLinks) {
  // Set before Start(), where the object is created.
  sim.SetShellLinkAvailability(GetParam().availability);
  AddPayload();
  Start();
  auto reports = Boxes(Box::ErrorReport);
  // Start-up reports the failure once and goes on: the install folder is still proposed.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, GetParam().report);
  EXPECT_FALSE(form.HasShellLinkObject());
  EXPECT_EQ(window.InstallDir(), u"C:\\Program Files\\Kestu");

  Click(kNext);
  Click(kNext);
  Click(kNext);
  // The run reaches the finish page and copies the program file, while the desktop link is left
  // out.
  EXPECT_EQ(Current(), kFinished);
  EXPECT_TRUE(FileExists(sim, u"C:\\Program Files\\Kestu\\Kestu.exe"));
  EXPECT_FALSE(FileExists(sim, u"C:\\Users\\Public\\Desktop\\青柚百宝.lnk"));
  // The count is still one, the report from start-up: skipping the links during the run raises no
  // second box.
  EXPECT_EQ(Boxes(Box::ErrorReport).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LinkObjectTest,
    ::testing::Values(LinkObjectCase{"ClassNotRegistered", ShellLinkAvailability::ClassNotRegistered,
                                     u"Class not registered, ClassID: {00021401-0000-0000-C000-000000000046}."},
                      LinkObjectCase{"NoLinkInterface", ShellLinkAvailability::NoLinkInterface,
                                     u"Interface not supported."}),
    [](const ::testing::TestParamInfo<LinkObjectCase>& info) { return info.param.name; });

TEST_F(WizardTest, StartUpWritesNothing) {
  // The whole registry is compared before and after, so a key made without any value is noticed
  // too, which the check for a single value below could not do.
  const std::string registry = Registry();
  Start();
  EXPECT_EQ(Registry(), registry) << "start-up made a key or a value";
  EXPECT_FALSE(RegValueExists(sim, RegRoot::LocalMachine, kProduct, false, u"Install_Dir"));
  EXPECT_FALSE(DirectoryExists(sim, u"C:\\Program Files\\Kestu"));
  EXPECT_TRUE(ui.Boxes().empty());
}

}  // namespace
}  // namespace kestu
