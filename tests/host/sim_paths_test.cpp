// How the simulated machine maps Windows paths onto its folder: names keep the case they were
// made with, per-drive current folders, pattern matching, and no path leaves the machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/os/sim/SimPaths.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

TEST(SimPaths, HostNamesKeepTheCaseTheyWereMadeWith) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  ASSERT_TRUE(os.CreateDirectory(u"C:\\MixedCase"));
  ASSERT_TRUE(WriteBytes(os, u"c:\\mixedcase\\Data.TXT", "1"));
  ASSERT_TRUE(WriteBytes(os, u"C:\\MIXEDCASE\\DATA.txt", "2"));
  ASSERT_TRUE(os.CreateDirectory(u"C:\\青柚百宝"));
  const std::string root = os.MachineFolder();
  EXPECT_EQ(root + "/C/MixedCase/Data.TXT", os.HostPath(u"C:\\MIXEDCASE\\data.txt"));
  EXPECT_EQ(root + "/C/MixedCase/New.txt", os.HostPath(u"c:\\mixedCASE\\New.txt")) << "a new name as given";
  EXPECT_EQ(root + "/C/青柚百宝", os.HostPath(u"C:\\青柚百宝\\"));
  EXPECT_EQ("", os.HostPath(u"C:\\Missing\\x.txt"));
}

TEST(SimPaths, FoldersFoundBeforeFollowEveryChange) {
  // Each step finds a folder the step before has already found, then changes it.
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  const std::string root = os.MachineFolder();
  ASSERT_TRUE(os.CreateDirectory(u"C:\\Outer"));
  ASSERT_TRUE(os.CreateDirectory(u"C:\\Outer\\Inner"));
  ASSERT_TRUE(WriteBytes(os, u"C:\\Outer\\Inner\\a.txt", "a"));
  EXPECT_EQ(root + "/C/Outer/Inner/a.txt", os.HostPath(u"C:\\Outer\\Inner\\a.txt"));

  // Renamed: the old name leads nowhere, the new one to the same file.
  ASSERT_TRUE(os.MoveFile(u"C:\\Outer", u"C:\\Moved"));
  EXPECT_EQ(kInvalidFileAttributes, os.GetFileAttributes(u"C:\\Outer\\Inner\\a.txt"));
  EXPECT_EQ(kErrorPathNotFound, os.GetLastError());
  EXPECT_EQ(root + "/C/Moved/Inner/a.txt", os.HostPath(u"C:\\Outer\\..\\Moved\\Inner\\a.txt"));

  // Renamed to another case only: the host name follows.
  ASSERT_TRUE(os.MoveFile(u"C:\\Moved\\Inner", u"C:\\Moved\\INNER"));
  EXPECT_EQ(root + "/C/Moved/INNER/a.txt", os.HostPath(u"C:\\Moved\\Inner\\a.txt"));

  // Removed and made again with another case.
  ASSERT_TRUE(os.DeleteFile(u"C:\\Moved\\Inner\\a.txt"));
  ASSERT_TRUE(os.RemoveDirectory(u"C:\\Moved\\Inner"));
  EXPECT_EQ("", os.HostPath(u"C:\\Moved\\Inner\\a.txt"));
  ASSERT_TRUE(os.CreateDirectory(u"C:\\Moved\\inner"));
  EXPECT_EQ(root + "/C/Moved/inner/b.txt", os.HostPath(u"C:\\Moved\\Inner\\b.txt"));

  // Taken away behind the machine's back (another program, a test): found missing.
  fs::remove_all(root + "/C/Moved");
  EXPECT_EQ(kInvalidFileAttributes, os.GetFileAttributes(u"C:\\Moved\\Inner\\b.txt"));
  EXPECT_EQ(kErrorPathNotFound, os.GetLastError());

  // A bad name still outranks a missing folder, and a missing drive a bad name.
  EXPECT_EQ(kInvalidFileAttributes, os.GetFileAttributes(u"C:\\Moved\\a|b"));
  EXPECT_EQ(kErrorInvalidName, os.GetLastError());
  EXPECT_EQ(kInvalidFileAttributes, os.GetFileAttributes(u"Q:\\a|b"));
  EXPECT_EQ(kErrorPathNotFound, os.GetLastError());
}

TEST(SimPaths, NoPathLeadsOutOfTheMachineFolder) {
  auto machine = TestMachine::Create();
  SimWindows& os = *machine->Sim();
  const Text paths[] = {u"C:\\..\\..\\etc", u"C:\\...\\x", u"C:\\a\\...\\..\\..", u"\\\\server\\share\\x", u"C:\\a:b"};
  const std::string drive = os.MachineFolder() + "/C";
  for (const Text& path : paths) {
    std::string host = os.HostPath(path);
    EXPECT_TRUE(host.empty() || host == drive || host.compare(0, drive.size() + 1, drive + "/") == 0)
        << ToUtf8(path) << " -> " << host;
  }
  EXPECT_EQ(kInvalidFileAttributes, os.GetFileAttributes(u"C:\\a:b"));
  EXPECT_EQ(kErrorInvalidName, os.GetLastError()) << "a colon is no part of a name here";
  EXPECT_EQ(kInvalidFileAttributes, os.GetFileAttributes(u"\\\\server\\share\\x"));
  EXPECT_EQ(53u, os.GetLastError()) << "ERROR_BAD_NETPATH: the machine has no network";
}

TEST(SimPaths, EachDriveRemembersItsCurrentFolder) {
  auto drive = [](char16_t letter) -> Text {
    if (letter == u'D') return u"D:\\Work\\Deep";
    return {};
  };
  struct Case {
    const char16_t* path;
    const char16_t* current;
    const char16_t* full;
  };
  const Case cases[] = {
      {u"D:x", u"C:\\Users", u"D:\\Work\\Deep\\x"},
      {u"d:..\\y", u"C:\\Users", u"D:\\Work\\y"},
      {u"D:", u"C:\\Users", u"D:\\Work\\Deep"},
      {u"E:x", u"C:\\Users", u"E:\\x"},
      {u"C:x", u"C:\\Users", u"C:\\Users\\x"},
      {u"D:x", u"D:\\Other", u"D:\\Other\\x"},
      {u"\\x", u"D:\\Other", u"D:\\x"},
      {u"x", u"D:\\", u"D:\\x"},
      {u"\\\\server\\share\\..\\x\\.", u"C:\\", u"\\\\server\\share\\x"},
      {u"//server/share/a/", u"C:\\", u"\\\\server\\share\\a\\"},
      {u"", u"C:\\", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(c.full), sim::FullPathName(c.path, c.current, drive)) << ToUtf8(c.path) << " in " << ToUtf8(c.current);
}

TEST(SimPaths, PatternsMatchAsFindFirstFileDoes) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  };
  const Case cases[] = {
      {u"*", u"anything", true},      {u"*.txt", u"A.TXT", true},     {u"*.txt", u"a.txt.bak", false},
      {u"a?c", u"abc", true},         {u"a?c", u"ac", false},         {u"*a*b*", u"xxaybzz", true},
      {u"*.*", u".", true},           {u"*.txt", u".", false},        {u"青*", u"青柚百宝", true},
      {u"Kestu*.exe", u"kestuclean.EXE", true}, {u"", u"", true},     {u"?", u"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.matches, sim::MatchesWildcard(c.pattern, c.name)) << ToUtf8(c.pattern) << " / " << ToUtf8(c.name);
}

}  // namespace
}  // namespace kestu
