// CreateShortcut against the machine's all-users folders.
#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/ShellLinkWriter.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

// Each test uses its own group name so that runs on a real machine do not meet.
class ShellLinkWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    writer_ = std::make_unique<ShellLinkWriter>(Os());
    programs_ = Os().GetSpecialFolderPath(kCsidlCommonPrograms);
    desktop_ = Os().GetSpecialFolderPath(kCsidlCommonDesktopDirectory);
    // With an empty folder, the paths built below would start at the root of the current drive, so
    // the test stops here.
    ASSERT_FALSE(programs_.empty());
    ASSERT_FALSE(desktop_.empty());
    // Takes the last part of the scratch path: a path ending in "\t1" gives the group "KestuTest
    // t1".
    group_ = u"KestuTest " + machine_->Scratch().substr(machine_->Scratch().find_last_of(u'\\') + 1);
  }
  // Files go first, then the subgroup, then the group, because RemoveDirectory only removes an
  // empty folder.
  void TearDown() override {
    for (const Text& path : made_) {
      // DeleteFile refuses a read-only file, so the attributes are reset first.
      Os().SetFileAttributes(path, kFileAttributeNormal);
      Os().DeleteFile(path);
    }
    Os().RemoveDirectory(programs_ + u"\\" + group_ + u"\\实用工具");
    Os().RemoveDirectory(programs_ + u"\\" + group_);
  }
  WindowsServices& Os() { return machine_->Os(); }
  // Records a full path for TearDown to delete; files that are not recorded here stay behind and
  // also keep their group folder from being removed.
  void Made(const Text& path) { made_.push_back(path); }

  std::unique_ptr<TestMachine> machine_;
  std::unique_ptr<ShellLinkWriter> writer_;
  Text programs_, desktop_, group_;
  std::vector<Text> made_;
};

TEST_F(ShellLinkWriterTest, DesktopLinkLandsInTheDesktopFolder) {
  Text name = group_ + u".lnk";
  // The link name is relative to the folder chosen by the last argument. The group argument plays
  // no part for the desktop, so no "ignored" folder may appear.
  writer_->CreateShortcut(u"C:\\Kestu\\Kestu.exe", u"C:\\Kestu", u"ignored", u"启动", name, kLinkDesktop);
  Made(desktop_ + u"\\" + name);
  EXPECT_TRUE(FileExists(Os(), desktop_ + u"\\" + name));
  EXPECT_FALSE(DirectoryExists(Os(), desktop_ + u"\\ignored"));
}

TEST_F(ShellLinkWriterTest, ProgramsGroupIsMadeOnceAndSubgroupNeedsItsParent) {
  Text sub = group_ + u"\\实用工具";
  // The group does not exist yet, and only one folder level is made per call, so creating the
  // subgroup fails. The same call succeeds below once the first shortcut has made the group.
  EXPECT_THROW(writer_->CreateShortcut(u"C:\\Kestu\\IEManager.exe", u"C:\\Kestu", sub, u"d", sub + u"\\IE.lnk",
                                       kLinkPrograms),
               EInOutError);
  EXPECT_FALSE(FileExists(Os(), programs_ + u"\\" + sub + u"\\IE.lnk"));

  writer_->CreateShortcut(u"C:\\Kestu\\Kestu.exe", u"C:\\Kestu", group_, u"d", group_ + u"\\青柚百宝.lnk", kLinkPrograms);
  Made(programs_ + u"\\" + group_ + u"\\青柚百宝.lnk");
  EXPECT_TRUE(FileExists(Os(), programs_ + u"\\" + group_ + u"\\青柚百宝.lnk"));

  writer_->CreateShortcut(u"C:\\Kestu\\IEManager.exe", u"C:\\Kestu", sub, u"d", sub + u"\\IE.lnk", kLinkPrograms);
  Made(programs_ + u"\\" + sub + u"\\IE.lnk");
  EXPECT_TRUE(FileExists(Os(), programs_ + u"\\" + sub + u"\\IE.lnk"));
}

TEST_F(ShellLinkWriterTest, AGroupFolderThatCannotBeMadeRaisesTheIoError) {
  Text blocker = programs_ + u"\\" + group_;
  // A plain file takes the group's name, so making the folder fails with "already exists". An
  // existing folder of that name is accepted, as the subgroup test shows, but a file is not.
  ASSERT_TRUE(WriteBytes(Os(), blocker, "a file where the group should be"));
  Made(blocker);
  try {
    writer_->CreateShortcut(u"C:\\K\\Kestu.exe", u"C:\\K", group_, u"d", group_ + u"\\a.lnk", kLinkPrograms);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(kErrorAlreadyExists, e.ErrorCode());
  }
}

TEST_F(ShellLinkWriterTest, ExistingLinkIsReplacedAndUnknownLocationReusesTheLastFolder) {
  Text name = group_ + u" again.lnk";
  writer_->CreateShortcut(u"C:\\A\\a.exe", u"C:\\A", u"", u"first", name, kLinkDesktop);
  // Read before the second call, which overwrites the same path.
  std::string first = ReadBytes(Os(), desktop_ + u"\\" + name);
  // Location 7 selects no folder, so the writer keeps the desktop folder it looked up in the first
  // call. The two links have different targets and descriptions, so their bytes differ if the file
  // was replaced.
  writer_->CreateShortcut(u"C:\\B\\bbbbbbbb.exe", u"C:\\B", u"", u"second", name, 7);
  Made(desktop_ + u"\\" + name);
  std::string second = ReadBytes(Os(), desktop_ + u"\\" + name);
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

TEST(ShellLinkWriterNoLookup, UnknownLocationBeforeAnyLookupWritesNothing) {
  auto machine = TestMachine::Create();
  // A new writer has no earlier folder to fall back on, unlike in the test above.
  ShellLinkWriter writer(machine->Os());
  // The first two characters are the drive, such as "C:". An empty folder joined to the name would
  // give "\KestuNowhere.lnk", a file in the drive's root, so that is where the test looks.
  Text drive = machine->Scratch().substr(0, 2);
  writer.CreateShortcut(u"C:\\K\\Kestu.exe", u"C:\\K", u"", u"d", u"KestuNowhere.lnk", 3);
  EXPECT_EQ(kInvalidFileAttributes, machine->Os().GetFileAttributes(drive + u"\\KestuNowhere.lnk"));
}

}  // namespace
}  // namespace kestu
