// A 64-bit simulated Windows 7: setup.exe, a 32-bit program, sees the 32-bit view of the
// registry (most of HKLM\SOFTWARE under Wow6432Node, some keys shared) and proposes
// C:\Program Files (x86)\Kestu. Expected paths are written out here, as regedit shows them on
// such a machine.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/Reg.h"
#include "support/os/sim/RegistryViews.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/HeadlessSetup.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/StandInPayload.h"
#include "tests/harness/StoredValues.h"
#include "tests/harness/TestBytes.h"

namespace kestu {
namespace {

using sim::RegistryView;

struct ViewCase {
  const char* name;
  RegRoot root;
  const char16_t* named;   // as a 32-bit program names it
  const char16_t* stored;  // where 64-bit Windows 7 keeps it
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class KeyPathFor32BitProgramTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(KeyPathFor32BitProgramTest, IsWhereWindows7KeepsIt) {
  const ViewCase& c = GetParam();
  EXPECT_EQ(ToUtf8(sim::KeyPathFor32BitProgram(c.root, c.named)), ToUtf8(c.stored));
}

constexpr RegRoot kLm = RegRoot::LocalMachine;
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPathFor32BitProgramTest,
    ::testing::Values(
        ViewCase{"ProductKey", kLm, u"SOFTWARE\\Kestu", u"SOFTWARE\\Wow6432Node\\Kestu"},
        ViewCase{"ProductSettings", kLm, u"SOFTWARE\\Kestu\\Settings", u"SOFTWARE\\Wow6432Node\\Kestu\\Settings"},
        ViewCase{"SoftwareItself", kLm, u"SOFTWARE", u"SOFTWARE\\Wow6432Node"},
        ViewCase{"OtherCaseKeepsItsCase", kLm, u"software\\kestu", u"software\\Wow6432Node\\kestu"},
        ViewCase{"EmptyLevelsDropped", kLm, u"SOFTWARE\\\\Kestu\\", u"SOFTWARE\\Wow6432Node\\Kestu"},
        ViewCase{"UninstallEntry", kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu",
                 u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu"},
        ViewCase{"AppPathsShared", kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe",
                 u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe"},
        ViewCase{"AppPathsInOtherCase", kLm, u"software\\microsoft\\windows\\currentversion\\app paths",
                 u"software\\microsoft\\windows\\currentversion\\app paths"},
        ViewCase{"NameThatOnlyBeginsLikeASharedKey", kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App PathsX",
                 u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App PathsX"},
        ViewCase{"ClassesShared", kLm, u"SOFTWARE\\Classes\\.txt", u"SOFTWARE\\Classes\\.txt"},
        ViewCase{"ClassIdsRedirectedBelowClasses", kLm, u"SOFTWARE\\Classes\\CLSID\\{1}",
                 u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}"},
        ViewCase{"AlreadyInTheNode", kLm, u"SOFTWARE\\Wow6432Node\\Kestu", u"SOFTWARE\\Wow6432Node\\Kestu"},
        ViewCase{"SystemShared", kLm, u"SYSTEM\\CurrentControlSet", u"SYSTEM\\CurrentControlSet"},
        ViewCase{"UserSoftwareShared", RegRoot::CurrentUser, u"Software\\Kestu", u"Software\\Kestu"},
        ViewCase{"UserClassIds", RegRoot::CurrentUser, u"Software\\Classes\\CLSID\\{1}",
                 u"Software\\Classes\\Wow6432Node\\CLSID\\{1}"},
        ViewCase{"ClassesRootClassIds", RegRoot::ClassesRoot, u"CLSID\\{1}", u"Wow6432Node\\CLSID\\{1}"},
        ViewCase{"ClassesRootExtension", RegRoot::ClassesRoot, u".txt", u".txt"}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return info.param.name; });

TEST(ViewsOfStoredKey, TellWhichProgramsSeeAKey) {
  const struct {
    const char16_t* stored;
    RegistryView view;
    const char16_t* named;
  } cases[] = {
      {u"SOFTWARE\\Wow6432Node\\Kestu", RegistryView::Only32Bit, u"SOFTWARE\\Kestu"},
      {u"SOFTWARE\\Kestu", RegistryView::Only64Bit, u""},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe", RegistryView::Both,
       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe"},
      {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe", RegistryView::Only64Bit,
       u""},  // a 32-bit program naming App Paths reaches the shared key, never this one
      {u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}", RegistryView::Only32Bit, u"SOFTWARE\\Classes\\CLSID\\{1}"},
      {u"SYSTEM\\Setup", RegistryView::Both, u"SYSTEM\\Setup"},
  };
  for (const auto& c : cases) {
    const sim::KeyViews views = sim::ViewsOfStoredKey(kLm, c.stored);
    EXPECT_EQ(views.view, c.view) << ToUtf8(c.stored);
    if (c.view != RegistryView::Only64Bit) {
      EXPECT_EQ(ToUtf8(views.pathIn32BitView), ToUtf8(c.named)) << ToUtf8(c.stored);
    }
  }
}

constexpr char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Text StoredText(const SimWindows& sim, TextView keyPath, TextView name) {
  const sim::RegistryStore::Key* key = sim.Registry().Open(RegRoot::LocalMachine, keyPath);
  if (!key) return u"(no key)";
  for (const auto& v : key->values)
    if (EqualNoCase(v.name, name)) {
      const Text text = Utf16LeText(v.data.data(), v.data.size());
      return text.substr(0, text.find(u'\0'));
    }
  return u"(no value)";
}

TEST(Wow64Machine, ANewOneShowsSetupTheX86ProgramFolderAndKeepsItsKind) {
  HostTempFolder folder("kestu-machine64");
  {
    SimWindows sim(folder.Path(), MachineKind::Bits64);
    EXPECT_EQ(sim.Kind(), MachineKind::Bits64);
    EXPECT_EQ(ReadValue(sim, kCurrentVersion, u"ProgramFilesDir").text, "C:\\Program Files (x86)");
    EXPECT_EQ(ToUtf8(StoredText(sim, kCurrentVersion, u"ProgramFilesDir")), "C:\\Program Files");
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir")),
              "C:\\Program Files (x86)");
    EXPECT_EQ(sim.GetFileAttributes(u"C:\\Program Files (x86)") & kFileAttributeDirectory, kFileAttributeDirectory);
    EXPECT_EQ(sim.GetFileAttributes(u"C:\\Program Files") & kFileAttributeDirectory, kFileAttributeDirectory);
  }
  EXPECT_NE(ReadFile(folder / "machine.ini").find("Kind=64-bit\n"), std::string::npos);
  SimWindows again(folder.Path());
  EXPECT_EQ(again.Kind(), MachineKind::Bits64);
  EXPECT_EQ(ReadValue(again, kCurrentVersion, u"ProgramFilesDir").text, "C:\\Program Files (x86)");
}

TEST(Wow64Machine, AKindIsChosenOnlyWhenTheMachineIsMade) {
  HostTempFolder folder("kestu-machine64");
  { SimWindows made(folder.Path()); }
  EXPECT_NE(ReadFile(folder / "machine.ini").find("Kind=32-bit\n"), std::string::npos);
  try {
    SimWindows other(folder.Path(), MachineKind::Bits64);
    FAIL() << "a 32-bit machine was opened as a 64-bit one";
  } catch (const MachineFolderError& e) {
    EXPECT_EQ(std::string(e.what()),
              folder.Path() + ": a 32-bit machine, not 64-bit (a machine's kind is chosen when it is made)");
  }
  SimWindows same(folder.Path(), MachineKind::Bits32);
  EXPECT_EQ(ReadValue(same, kCurrentVersion, u"ProgramFilesDir").text, "C:\\Program Files");
}

TEST(Wow64Machine, MachineIniKind) {
  const struct {
    const char* line;
    const char* error;  // null: opens as `kind`
    MachineKind kind;
  } cases[] = {
      {"", nullptr, MachineKind::Bits32},  // a machine from before kinds
      {"Kind=64-bit\n", nullptr, MachineKind::Bits64},
      {"Kind=x64\n", "/machine.ini: Kind is 32-bit or 64-bit, not 'x64'; left as it is", MachineKind::Bits32},
  };
  for (const auto& c : cases) {
    HostTempFolder folder("kestu-machine64");
    { SimWindows made(folder.Path()); }
    std::string ini = ReadFile(folder / "machine.ini");
    ini.erase(ini.find("Kind="), ini.find('\n', ini.find("Kind=")) + 1 - ini.find("Kind="));
    std::ofstream(folder / "machine.ini", std::ios::binary | std::ios::trunc) << ini << c.line;
    if (c.error) {
      EXPECT_THROW(
          try { SimWindows opened(folder.Path()); } catch (const MachineFolderError& e) {
            EXPECT_EQ(std::string(e.what()), folder.Path() + c.error);
            throw;
          },
          MachineFolderError)
          << c.line;
    } else {
      SimWindows opened(folder.Path());
      EXPECT_EQ(opened.Kind(), c.kind) << c.line;
    }
  }
}

TEST(Wow64Machine, ValuesSetThroughThePortAreStoredInTheThirtyTwoBitViewAcrossReopening) {
  HostTempFolder folder("kestu-machine64");
  {
    SimWindows sim(folder.Path(), MachineKind::Bits64);
    RegWriteString(sim, RegRoot::LocalMachine, u"SOFTWARE\\KestuTest", true, u"Name", u"value");
    RegWriteString(sim, RegRoot::LocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\T.exe", true,
                   u"Path", u"C:\\T");
  }
  const std::string reg = ReadFile(folder / "registry.reg");
  auto has = [&](const std::u16string& line) { return reg.find(Utf16Le(line)) != std::string::npos; };
  EXPECT_TRUE(has(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\KestuTest]\r\n\"Name\"=\"value\"\r\n"));
  EXPECT_FALSE(has(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\KestuTest]"));
  EXPECT_TRUE(has(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\T.exe]\r\n"));
  EXPECT_FALSE(has(u"Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths"));
  SimWindows again(folder.Path());
  EXPECT_EQ(ReadValue(again, u"SOFTWARE\\KestuTest", u"Name").text, "value");
}

// Installs through the wizard, headless: the proposed folder as it is.
Text InstallThroughTheWizard(SimWindows& sim) {
  AddStandInRecords(sim);
  HeadlessWizard wizard(sim);
  wizard.Start();
  const Text proposed = wizard.window.Caption(ControlId::InstallDir);
  for (int i = 0; i < 3; ++i) wizard.Click(kNext);
  EXPECT_EQ(wizard.window.ActivePage(), Page::Over);
  EXPECT_TRUE(wizard.ui.Boxes().empty());
  return proposed;
}

TEST(Wow64Machine, AnInstallAndAReinstallKeepToTheThirtyTwoBitView) {
  HostTempFolder folder("kestu-machine64");
  const std::string dirUtf8 = "C:\\Program Files (x86)\\Kestu";
  // Someone's earlier installation left history in the 32-bit view; a 64-bit program's own
  // key of the same name is not setup's.
  {
    SimWindows sim(folder.Path(), MachineKind::Bits64);
    RegWriteString(sim, RegRoot::LocalMachine, u"SOFTWARE\\Kestu\\Settings", true, u"LastTime", u"2025-01-01");
  }
  const sim::RegistryStore::Value in64BitView{u"LastUpdate", kRegSz, {'6', 0, '4', 0, 0, 0}};
  std::ofstream(folder / "registry.journal", std::ios::binary)
      << sim::JournalHeader() << sim::JournalRecord(RegRoot::LocalMachine, u"SOFTWARE\\Kestu\\Settings", &in64BitView);
  for (int run = 0; run < 2; ++run) {
    SimWindows sim(folder.Path());
    EXPECT_EQ(ToUtf8(InstallThroughTheWizard(sim)), dirUtf8) << "run " << run;
    EXPECT_EQ(sim.GetFileAttributes(FromUtf8(dirUtf8 + "\\Kestu.exe")) & kFileAttributeDirectory, 0u);
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Wow6432Node\\Kestu", u"Install_Dir")), dirUtf8);
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Wow6432Node\\Kestu\\Settings", u"LastTime")), "2025-01-01");
    // Absent in the 32-bit view: written with the first-use text, whatever the 64-bit key holds.
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Wow6432Node\\Kestu\\Settings", u"LastUpdate")), "您还没有升级");
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe", u"")),
              dirUtf8 + "\\Kestu.exe");
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu",
                                u"UninstallString")),
              dirUtf8 + "\\Uninstall.exe");
    // The 64-bit view holds nothing of setup's but the shared App Paths key.
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Kestu", u"Install_Dir")), "(no value)");
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Kestu\\Settings", u"LastUpdate")), "64");
    EXPECT_EQ(ToUtf8(StoredText(sim, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu", u"DisplayName")),
              "(no key)");
  }
}

}  // namespace
}  // namespace kestu
