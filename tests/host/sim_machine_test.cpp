// The simulated machine as a whole: what a new machine has, what a second process on the same
// folder sees, and the records of shell calls, message boxes and module resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

// Checks one simulated Windows machine from the outside: each test builds its own machine, drives
// it through calls shaped like the Windows API, then compares either the answers, the recorded
// calls or the files left in the machine's host folder. Settings made through the Set, Add and
// Queue calls affect only calls that come after them, so the order of statements within a test
// matters. What must outlive a machine is read back through a second machine object on the same
// folder, and the log of shell calls is read straight from the host disk.
std::string HostText(const std::string& path) { return ReadHostBytes(path); }

// Folds both failures into marker texts, so a failed comparison shows whether the key or the value
// was missing. The type is passed through to the caller, which sets it to 0 beforehand so that a
// stale kind can't pass the later check.
Text ReadString(SimWindows& os, const Text& key, const Text& name, uint32_t* type) {
  KeyHandle handle = 0;
  if (os.RegOpenKey(RegRoot::LocalMachine, key, &handle) != kErrorSuccess) return u"(no key)";
  // The buffer starts zeroed and the call is offered two bytes less than its size, 518 of 520. The
  // last character therefore stays zero, and the conversion to Text ends inside the buffer even
  // when the stored data has no terminator.
  char16_t buffer[260] = {};
  uint32_t size = sizeof buffer - 2;
  uint32_t result = os.RegQueryValue(handle, name, type, reinterpret_cast<uint8_t*>(buffer), &size);
  os.RegCloseKey(handle);
  return result == kErrorSuccess ? Text(buffer) : u"(no value)";
}

TEST(SimMachine, ANewMachineLooksLikeAFreshWindows7) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  OsVersion version = os.GetVersion();
  EXPECT_EQ(6u, version.major);
  EXPECT_EQ(1u, version.minor);
  EXPECT_EQ(7601u, version.build);
  EXPECT_EQ(u"C:\\Users\\User\\AppData\\Local\\Temp\\", os.GetTempPath());
  EXPECT_EQ(u"C:\\", os.GetCurrentDirectory());
  EXPECT_EQ(936u, os.AnsiCodePage());
  EXPECT_EQ(u"C:\\Users\\Public\\Desktop", os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory));
  EXPECT_EQ(u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", os.GetSpecialFolderPath(kCsidlCommonPrograms));
  // This id gives an empty text, the same answer a working id gives further down once special
  // folders are switched off.
  EXPECT_EQ(u"", os.GetSpecialFolderPath(0x26));
  // Equality, not a bit test: an extra attribute on one of these folders fails here just as a
  // missing folder does. The temp path goes in with its trailing backslash, so the lookup has to
  // accept one.
  for (const Text& path : {os.GetTempPath(), os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory),
                           os.GetSpecialFolderPath(kCsidlCommonPrograms), Text(u"C:\\Program Files"),
                           Text(u"C:\\Windows")})
    EXPECT_EQ(kFileAttributeDirectory, os.GetFileAttributes(path)) << ToUtf8(path);
  uint32_t type = 0;
  EXPECT_EQ(u"C:\\Program Files",
            ReadString(os, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", &type));
  EXPECT_EQ(kRegSz, type);
  // The registry value above is only useful if the folder is really there, so this looks on the
  // host: C:\Program Files is the folder C/Program Files inside the machine folder.
  EXPECT_TRUE(std::filesystem::is_directory(os.MachineFolder() + "/C/Program Files"));

  os.SetSpecialFoldersAvailable(false);
  EXPECT_EQ(u"", os.GetSpecialFolderPath(kCsidlCommonPrograms));
}

// The first machine is still open when the second is built, because the inner block ends only a
// reference. Settings and files must therefore already be in the folder at that point, and the
// registry needs its explicit save.
TEST(SimMachine, ASecondProcessOnTheFolderSeesSettingsFilesAndRegistry) {
  auto machine = TestMachine::Create();
  {
    SimWindows& os = *machine->Sim();
    os.SetTempPath(u"D:\\Temp");  // any text, kept as set
    os.SetVersion({10, 0, 19045});
    os.SetAnsiCodePage(1252);
    os.AddDrive(u'D');
    ASSERT_TRUE(os.CreateDirectory(u"D:\\Work"));
    // Two moves on purpose: the first leaves C:\Windows as the remembered folder of drive C, the
    // second makes D:\Work current. That is why C:x later resolves to C:\Windows\x although the
    // current drive is D.
    ASSERT_TRUE(os.SetCurrentDirectory(u"C:\\Windows"));
    ASSERT_TRUE(os.SetCurrentDirectory(u"D:\\Work"));
    ASSERT_TRUE(WriteBytes(os, u"C:\\Windows\\note.txt", "kept"));
    KeyHandle key = 0;
    ASSERT_EQ(kErrorSuccess, os.RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu", &key));
    // The length 9 counts the eight visible characters plus the closing zero, which gives the 18
    // bytes passed to the registry at two bytes each.
    const Text dir = Text(u"C:\\Kestu\0", 9);
    os.RegSetValue(key, u"Install_Dir", kRegExpandSz, reinterpret_cast<const uint8_t*>(dir.data()), 18);
    os.RegCloseKey(key);
    // The registry reaches the folder when the machine closes, or when asked to now.
    ASSERT_EQ(0u, os.SaveRegistry());
  }
  SimWindows again(machine->Sim()->MachineFolder());
  EXPECT_EQ(u"D:\\Temp", again.GetTempPath());
  // MachineVersion gives the version that was set, while GetVersion gives what a program is told,
  // so the same machine answers 10 here and 6 below.
  EXPECT_EQ(10u, again.MachineVersion().major);
  EXPECT_EQ(19045u, again.MachineVersion().build);
  EXPECT_EQ(6u, again.GetVersion().major) << "setup.exe is told 6.2 on Windows 10";
  EXPECT_EQ(1252u, again.AnsiCodePage());
  EXPECT_EQ(u"D:\\Work", again.GetCurrentDirectory());
  EXPECT_EQ(u"C:\\Windows\\x", again.GetFullPathName(u"C:x")) << "drive C remembers its folder";
  // The file and the registry names are asked for in another case than they were made with, so
  // lookups must ignore case after a reload too.
  EXPECT_EQ("kept", ReadBytes(again, u"C:\\Windows\\NOTE.TXT"));
  uint32_t type = 0;
  EXPECT_EQ(u"C:\\Kestu", ReadString(again, u"software\\kestu", u"install_dir", &type));
  EXPECT_EQ(kRegExpandSz, type);
}

TEST(SimMachine, ShellExecuteIsRecordedAndLogged) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  EXPECT_EQ(42, os.ShellExecute(0x1234, u"open", u"C:\\Program Files\\Kestu\\Kestu.exe", nullptr,
                                u"C:\\Program Files\\Kestu", kSwShowNormal));
  // A null text and an empty one must stay apart: the first call passes null parameters, this one
  // an empty text. The record keeps the difference, and the log writes (null) for one and a pair
  // of quotes for the other.
  EXPECT_EQ(42, os.ShellExecute(0, nullptr, u"http://www.muzhou.example/", u"", nullptr, kSwShow));
  ASSERT_EQ(2u, os.ShellExecuteCalls().size());
  const ShellExecuteCall& first = os.ShellExecuteCalls()[0];
  EXPECT_EQ(0x1234u, first.owner);
  EXPECT_EQ(u"open", first.verb);
  EXPECT_EQ(u"C:\\Program Files\\Kestu\\Kestu.exe", first.file);
  EXPECT_FALSE(first.parameters);
  EXPECT_EQ(u"C:\\Program Files\\Kestu", first.directory);
  EXPECT_EQ(kSwShowNormal, first.showCommand);
  EXPECT_FALSE(os.ShellExecuteCalls()[1].verb);
  EXPECT_EQ(u"", os.ShellExecuteCalls()[1].parameters);
  EXPECT_EQ(
      "way=direct owner=0x1234 verb=\"open\" file=\"C:\\Program Files\\Kestu\\Kestu.exe\" parameters=(null) "
      "directory=\"C:\\Program Files\\Kestu\" show=1\n"
      "way=direct owner=0x0 verb=(null) file=\"http://www.muzhou.example/\" parameters=\"\" directory=(null) show=5\n",
      HostText(os.MachineFolder() + "/shell-execute.log"));
}

// The desktop's shell is the machine's own shell: it records what it starts, in the same log.
TEST(SimMachine, TheDesktopShellStartsUnlessItIsAbsentOrRefuses) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  EXPECT_EQ(ElevationType::Full, os.GetProcessElevationType()) << "setup.exe runs elevated on Windows 7";
  EXPECT_EQ(DesktopShell::NotElevated, os.FindDesktopShell());
  EXPECT_EQ(DesktopStart::Started, os.ShellExecuteAsDesktopUser(u"open", u"C:\\A.exe", nullptr, nullptr, kSwShow));
  // This outcome means the shell already had the request, so the start is recorded although it
  // failed. A.exe and B.exe reach the log; C.exe and D.exe, never handed over, do not.
  os.SetDesktopStartOutcome(DesktopStart::FailedAfterHandOver);
  EXPECT_EQ(DesktopStart::FailedAfterHandOver,
            os.ShellExecuteAsDesktopUser(nullptr, u"C:\\B.exe", u"", nullptr, kSwShowNormal));
  os.SetDesktopStartOutcome(DesktopStart::NotHandedOver);
  EXPECT_EQ(DesktopStart::NotHandedOver, os.ShellExecuteAsDesktopUser(nullptr, u"C:\\C.exe", nullptr, nullptr, kSwShow));
  // Set back to Started so that the missing shell alone accounts for the refusal of D.exe.
  os.SetDesktopStartOutcome(DesktopStart::Started);
  os.SetDesktopShell(DesktopShell::Absent);
  EXPECT_EQ(DesktopStart::NotHandedOver, os.ShellExecuteAsDesktopUser(nullptr, u"C:\\D.exe", nullptr, nullptr, kSwShow));
  ASSERT_EQ(2u, os.ShellExecuteCalls().size());
  EXPECT_EQ(StartWay::DesktopShell, os.ShellExecuteCalls()[0].way);
  EXPECT_EQ(StartWay::DesktopShell, os.ShellExecuteCalls()[1].way);
  EXPECT_EQ(
      "way=desktop-user owner=0x0 verb=\"open\" file=\"C:\\A.exe\" parameters=(null) directory=(null) show=5\n"
      "way=desktop-user owner=0x0 verb=(null) file=\"C:\\B.exe\" parameters=\"\" directory=(null) show=1\n",
      HostText(os.MachineFolder() + "/shell-execute.log"));
}

TEST(SimMachine, MessageBoxesAnswerFromTheQueue) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  // Answers are used up in the order they were queued, one for each box, so Cancel must go in
  // before OK.
  os.QueueMessageBoxAnswer(kIdCancel);
  os.QueueMessageBoxAnswer(kIdOk);
  EXPECT_EQ(kIdCancel, os.MessageBox(7, u"确定退出安装吗？", u"青柚百宝", kMbOkCancel));
  EXPECT_EQ(kIdOk, os.MessageBox(7, u"second", u"c", kMbOkCancel));
  EXPECT_EQ(kIdOk, os.MessageBox(0, u"third", u"c", kMbOk | kMbIconInformation)) << "IDOK when none is queued";
  // The third box was answered without a queued entry and is still recorded.
  ASSERT_EQ(3u, os.MessageBoxes().size());
  EXPECT_EQ(u"确定退出安装吗？", os.MessageBoxes()[0].text);
  EXPECT_EQ(u"青柚百宝", os.MessageBoxes()[0].caption);
  EXPECT_EQ(kMbOkCancel, os.MessageBoxes()[0].type);
  EXPECT_EQ(7u, os.MessageBoxes()[0].owner);
  EXPECT_EQ(kMbOk | kMbIconInformation, os.MessageBoxes()[2].type);
}

TEST(SimMachine, ModuleResourcesFromMemoryAndFromAFolderOfRecords) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  os.AddModuleResource(u"MYKESTUEXE", u"KESTUEXE", {1, 2, 3});
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(os.FindModuleResource(u"MYKestuexe", u"Kestuexe", &data, &size));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), std::vector<uint8_t>(data, data + size));
  // Both parts must match: the first name exists, but not with this second one.
  EXPECT_FALSE(os.FindModuleResource(u"MYKESTUEXE", u"OTHER", &data, &size));

  const std::string records = os.MachineFolder() + "/records";
  std::filesystem::create_directories(records);
  // A file's name supplies both parts of the resource: Lisensetxt is found as MYLISENSETXT with
  // LISENSETXT. The temporary stream closes at the end of the statement, so the bytes are on disk
  // before the folder is loaded.
  std::ofstream(records + "/Lisensetxt", std::ios::binary) << "abc";
  std::ofstream(records + "/KestuConfigini", std::ios::binary) << "";
  EXPECT_EQ(2u, os.LoadModuleResourcesFromFolder(records));
  ASSERT_TRUE(os.FindModuleResource(u"MYLISENSETXT", u"LISENSETXT", &data, &size));
  EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(data), size));
  ASSERT_TRUE(os.FindModuleResource(u"mykestuconfigini", u"kestuconfigini", &data, &size));
  // A record without bytes is still found, with size 0, which differs from a failed lookup.
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, os.LoadModuleResourcesFromFolder(os.MachineFolder() + "/missing"));
}

TEST(SimMachine, SystemErrorTextsAreWindowsOwn) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  struct Case {
    uint32_t code;
    const char16_t* text;
  };
  const Case cases[] = {
      {2, u"The system cannot find the file specified."},
      {3, u"The system cannot find the path specified."},
      {5, u"Access is denied."},
      {32, u"The process cannot access the file because it is being used by another process."},
      {112, u"There is not enough space on the disk."},
      {123, u"The filename, directory name, or volume label syntax is incorrect."},
      {183, u"Cannot create a file when that file already exists."},
      {0x80040154u, u"Class not registered"},
      {99999, u""},
  };
  // Whole texts are compared, so a trailing line break or a missing full stop would fail. The
  // unknown code 99999 gives an empty text.
  for (const Case& c : cases) EXPECT_EQ(Text(c.text), os.SystemErrorText(c.code)) << c.code;
}

// GetVersionExW for a program whose manifest names no supportedOS (setup.exe's): Windows 8
// and every later version say 6.2 build 9200; older ones tell the truth.
TEST(SimMachine, WindowsEightAndLaterReportSixPointTwo) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  struct Case {
    OsVersion machine;
    OsVersion seen;
  };
  const Case cases[] = {
      {{5, 1, 2600}, {5, 1, 2600}},   {{6, 0, 6002}, {6, 0, 6002}},   {{6, 1, 7601}, {6, 1, 7601}},
      {{6, 2, 9200}, {6, 2, 9200}},   {{6, 3, 9600}, {6, 2, 9200}},   {{10, 0, 19045}, {6, 2, 9200}},
      {{10, 0, 22000}, {6, 2, 9200}}, {{10, 0, 26100}, {6, 2, 9200}},
  };
  for (const Case& c : cases) {
    // One machine runs through the whole table, so each SetVersion must replace the previous one
    // entirely. For example, 6.3.9600 is seen as 6.2.9200, and the next row starts from
    // 10.0.19045.
    os.SetVersion(c.machine);
    const OsVersion seen = os.GetVersion();
    const std::string name = std::to_string(c.machine.major) + "." + std::to_string(c.machine.minor) + "." +
                             std::to_string(c.machine.build);
    EXPECT_EQ(c.seen.major, seen.major) << name;
    EXPECT_EQ(c.seen.minor, seen.minor) << name;
    EXPECT_EQ(c.seen.build, seen.build) << name;
    // The lowered answer must not overwrite the setting: the machine still knows its real build.
    EXPECT_EQ(c.machine.build, os.MachineVersion().build) << name;
  }
}

}  // namespace
}  // namespace kestu
