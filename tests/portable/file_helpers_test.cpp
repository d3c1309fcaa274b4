// CheckInstallDir and DeleteIfExists against the machine's file system.
#include <gtest/gtest.h>

#include "support/FileHelpers.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    root_ = machine_->Scratch();
  }
  WindowsServices& Os() { return machine_->Os(); }
  bool IsFolder(const Text& path) { return DirectoryExists(Os(), path); }

  std::unique_ptr<TestMachine> machine_;
  Text root_;
};

TEST_F(FileHelpersTest, ExistingFolderIsAcceptedAsItIs) {
  EXPECT_TRUE(CheckInstallDir(Os(), root_));
  EXPECT_TRUE(CheckInstallDir(Os(), root_ + u"\\"));
}

TEST_F(FileHelpersTest, MissingLevelsAreMadeTopDown) {
  ASSERT_TRUE(Os().CreateDirectory(root_ + u"\\Program Files"));
  EXPECT_TRUE(CheckInstallDir(Os(), root_ + u"\\Program Files\\Kestu"));
  EXPECT_TRUE(IsFolder(root_ + u"\\Program Files\\Kestu"));

  EXPECT_TRUE(CheckInstallDir(Os(), root_ + u"\\A\\B\\C"));
  for (const char16_t* level : {u"\\A", u"\\A\\B", u"\\A\\B\\C"}) EXPECT_TRUE(IsFolder(root_ + level));
}

TEST_F(FileHelpersTest, RefusedTexts) {
  EXPECT_FALSE(CheckInstallDir(Os(), u""));
  // A drive that does not exist: the short texts make nothing and are refused.
  for (const char16_t* text : {u"Q:", u"Q:\\", u"Q:\\Kestu"}) EXPECT_FALSE(CheckInstallDir(Os(), text)) << ToUtf8(text);
  EXPECT_FALSE(CheckInstallDir(Os(), root_ + u"\\bad|name"));
}

TEST_F(FileHelpersTest, FilesInTheWayAreRefused) {
  ASSERT_TRUE(WriteBytes(Os(), root_ + u"\\Kestu", "x"));
  EXPECT_FALSE(CheckInstallDir(Os(), root_ + u"\\Kestu"));
  EXPECT_FALSE(CheckInstallDir(Os(), root_ + u"\\Kestu\\Sub\\Deeper"));
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(root_ + u"\\Kestu\\Sub"));
}

TEST_F(FileHelpersTest, RelativeTextsUseTheCurrentFolder) {
  Text saved = Os().GetCurrentDirectory();
  ASSERT_TRUE(Os().SetCurrentDirectory(root_));
  EXPECT_FALSE(CheckInstallDir(Os(), u"Kestu")) << "one relative level has no parent to make";
  ASSERT_TRUE(Os().CreateDirectory(root_ + u"\\Kestu"));
  EXPECT_TRUE(CheckInstallDir(Os(), u"Kestu"));

  // Drive-relative: made in the current folder of that drive.
  Text drive = root_.substr(0, 2);
  EXPECT_TRUE(CheckInstallDir(Os(), drive + u"KestuRelative"));
  EXPECT_TRUE(IsFolder(root_ + u"\\KestuRelative"));
  Os().SetCurrentDirectory(saved);
}

TEST_F(FileHelpersTest, DeleteIfExists) {
  Text file = root_ + u"\\Kestu.exe";
  ASSERT_TRUE(WriteBytes(Os(), file, "MZ"));
  DeleteIfExists(Os(), file);
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(file));

  DeleteIfExists(Os(), file);                      // nothing there: nothing happens
  DeleteIfExists(Os(), root_ + u"\\no\\such\\file");
  DeleteIfExists(Os(), root_);                     // a folder is not a file
  EXPECT_TRUE(IsFolder(root_));

  Text readOnly = root_ + u"\\Lisense.txt";
  ASSERT_TRUE(WriteBytes(Os(), readOnly, "license"));
  ASSERT_TRUE(Os().SetFileAttributes(readOnly, kFileAttributeReadOnly));
  DeleteIfExists(Os(), readOnly);                  // stays, without a word
  EXPECT_TRUE(FileExists(Os(), readOnly));
  Os().SetFileAttributes(readOnly, kFileAttributeNormal);
}

TEST_F(FileHelpersTest, FileExistsSeesAFileInUse) {
  Text file = root_ + u"\\KestuConfig.ini";
  ASSERT_TRUE(WriteBytes(Os(), file, "[KestuMain]\r\n"));
  machine_->HoldOpen(file);
  EXPECT_TRUE(FileExists(Os(), file));
  machine_->ReleaseFiles();
}

}  // namespace
}  // namespace kestu
