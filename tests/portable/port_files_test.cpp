// Files and folders through the port: attributes, the error each refusal gives, sharing,
// read-only files, reading, writing and seeking, and FindFirstFile's patterns.
#include <gtest/gtest.h>

#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

class PortFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    scratch_ = machine_->Scratch();
    ASSERT_TRUE(WriteBytes(Os(), In(u"file.txt"), "content"));
    ASSERT_TRUE(Os().CreateDirectory(In(u"folder")));
  }
  void TearDown() override {
    machine_->ReleaseFiles();
    Os().SetFileAttributes(In(u"readonly.txt"), kFileAttributeNormal);
  }
  WindowsServices& Os() { return machine_->Os(); }
  Text In(const Text& name) { return scratch_ + u"\\" + name; }
  void MakeReadOnly() {
    ASSERT_TRUE(WriteBytes(Os(), In(u"readonly.txt"), "keep"));
    ASSERT_TRUE(Os().SetFileAttributes(In(u"readonly.txt"), kFileAttributeReadOnly));
  }

  std::unique_ptr<TestMachine> machine_;
  Text scratch_;
};

TEST_F(PortFiles, AttributesOfFilesFoldersAndReadOnlyFiles) {
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"file.txt")));
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(In(u"folder")));
  MakeReadOnly();
  EXPECT_EQ(kFileAttributeArchive | kFileAttributeReadOnly, Os().GetFileAttributes(In(u"readonly.txt")));
  ASSERT_TRUE(Os().SetFileAttributes(In(u"readonly.txt"), kFileAttributeNormal));
  EXPECT_EQ(0u, Os().GetFileAttributes(In(u"readonly.txt")) & kFileAttributeReadOnly);
  EXPECT_FALSE(Os().SetFileAttributes(In(u"missing.txt"), kFileAttributeNormal));
  EXPECT_EQ(kErrorFileNotFound, Os().GetLastError());
}

TEST_F(PortFiles, CreateDirectoryRefusals) {
  struct Case {
    const char16_t* name;
    uint32_t error;
  };
  const Case cases[] = {
      {u"folder", kErrorAlreadyExists},
      {u"file.txt", kErrorAlreadyExists},
      {u"missing\\x", kErrorPathNotFound},
      {u"file.txt\\x", kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Os().CreateDirectory(In(c.name))) << ToUtf8(c.name);
    EXPECT_EQ(c.error, Os().GetLastError()) << ToUtf8(c.name);
  }
  EXPECT_TRUE(Os().CreateDirectory(In(u"folder\\sub")));
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(In(u"folder\\sub")));
}

TEST_F(PortFiles, CreateFileRefusals) {
  struct Case {
    const char16_t* name;
    FileOpen how;
    uint32_t error;
  };
  const Case cases[] = {
      {u"folder", FileOpen::ReadExisting, kErrorAccessDenied},
      {u"folder", FileOpen::CreateAlways, kErrorAccessDenied},
      {u"folder", FileOpen::CreateNew, kErrorFileExists},
      {u"file.txt", FileOpen::CreateNew, kErrorFileExists},
      {u"missing.txt", FileOpen::ReadExisting, kErrorFileNotFound},
      {u"missing\\x.txt", FileOpen::ReadExisting, kErrorPathNotFound},
      {u"missing\\x.txt", FileOpen::CreateAlways, kErrorPathNotFound},
      {u"missing\\x.txt", FileOpen::CreateNew, kErrorPathNotFound},
      {u"file.txt\\x", FileOpen::ReadExisting, kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name) + " mode " + std::to_string(static_cast<int>(c.how)));
    EXPECT_EQ(kInvalidFile, Os().CreateFile(In(c.name), c.how));
    EXPECT_EQ(c.error, Os().GetLastError());
  }
}

TEST_F(PortFiles, CreateAlwaysSaysWhenItReplacedAFile) {
  FileHandle file = Os().CreateFile(In(u"file.txt"), FileOpen::CreateAlways);
  ASSERT_NE(kInvalidFile, file);
  EXPECT_EQ(kErrorAlreadyExists, Os().GetLastError());
  Os().CloseHandle(file);
  EXPECT_EQ("", ReadBytes(Os(), In(u"file.txt")));

  file = Os().CreateFile(In(u"new.txt"), FileOpen::CreateAlways);
  ASSERT_NE(kInvalidFile, file);
  EXPECT_EQ(kErrorSuccess, Os().GetLastError());
  Os().CloseHandle(file);
}

TEST_F(PortFiles, DeleteAndRemoveRefusals) {
  MakeReadOnly();
  struct Case {
    const char16_t* name;
    uint32_t error;
  };
  const Case deletes[] = {
      {u"missing.txt", kErrorFileNotFound},
      {u"missing\\x.txt", kErrorPathNotFound},
      {u"folder", kErrorAccessDenied},
      {u"readonly.txt", kErrorAccessDenied},
  };
  for (const Case& c : deletes) {
    EXPECT_FALSE(Os().DeleteFile(In(c.name))) << ToUtf8(c.name);
    EXPECT_EQ(c.error, Os().GetLastError()) << ToUtf8(c.name);
  }
  EXPECT_NE(kInvalidFileAttributes, Os().GetFileAttributes(In(u"readonly.txt")));

  ASSERT_TRUE(WriteBytes(Os(), In(u"folder\\inner.txt"), "x"));
  const Case removes[] = {
      {u"folder", kErrorDirNotEmpty},
      {u"file.txt", kErrorDirectory},
      {u"missing", kErrorFileNotFound},
  };
  for (const Case& c : removes) {
    EXPECT_FALSE(Os().RemoveDirectory(In(c.name))) << ToUtf8(c.name);
    EXPECT_EQ(c.error, Os().GetLastError()) << ToUtf8(c.name);
  }

  EXPECT_TRUE(Os().DeleteFile(In(u"folder\\inner.txt")));
  EXPECT_TRUE(Os().RemoveDirectory(In(u"folder")));
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(In(u"folder")));
}

TEST_F(PortFiles, ReadOnlyFileRefusesToBeReplaced) {
  MakeReadOnly();
  FileHandle file = Os().CreateFile(In(u"readonly.txt"), FileOpen::CreateAlways);
  if (file != kInvalidFile && !machine_->Sim()) {
    Os().CloseHandle(file);
    GTEST_SKIP() << "this system lets the administrator replace read-only files (Wine run as root)";
  }
  EXPECT_EQ(kInvalidFile, file);
  EXPECT_EQ(kErrorAccessDenied, Os().GetLastError());
  EXPECT_EQ("keep", ReadBytes(Os(), In(u"readonly.txt")));
}

TEST_F(PortFiles, AnOpenFileIsNotShared) {
  FileHandle first = Os().CreateFile(In(u"file.txt"), FileOpen::ReadExisting);
  ASSERT_NE(kInvalidFile, first);
  EXPECT_EQ(kInvalidFile, Os().CreateFile(In(u"file.txt"), FileOpen::ReadExisting));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  EXPECT_EQ(kInvalidFile, Os().CreateFile(In(u"FILE.TXT"), FileOpen::CreateAlways));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  EXPECT_FALSE(Os().DeleteFile(In(u"file.txt")));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  ASSERT_TRUE(Os().CloseHandle(first));

  machine_->HoldOpen(In(u"file.txt"));
  EXPECT_EQ(kInvalidFile, Os().CreateFile(In(u"file.txt"), FileOpen::ReadExisting));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  machine_->ReleaseFiles();
  EXPECT_EQ("content", ReadBytes(Os(), In(u"file.txt")));
}

// MoveFile renames without ever replacing: what each refusal gives, and that both names stay
// as they were after one.
TEST_F(PortFiles, MoveFileRenamesAndNeverReplaces) {
  ASSERT_TRUE(WriteBytes(Os(), In(u"other.txt"), "other"));
  struct Case {
    const char16_t* from;
    const char16_t* to;
    uint32_t error;
  };
  const Case refusals[] = {
      {u"file.txt", u"other.txt", kErrorAlreadyExists},
      {u"file.txt", u"OTHER.TXT", kErrorAlreadyExists},
      {u"file.txt", u"folder", kErrorAlreadyExists},
      {u"missing.txt", u"new.txt", kErrorFileNotFound},
      {u"missing\\x.txt", u"new.txt", kErrorPathNotFound},
      {u"file.txt", u"missing\\new.txt", kErrorPathNotFound},
  };
  for (const Case& c : refusals) {
    EXPECT_FALSE(Os().MoveFile(In(c.from), In(c.to))) << ToUtf8(c.from) << " -> " << ToUtf8(c.to);
    EXPECT_EQ(c.error, Os().GetLastError()) << ToUtf8(c.from) << " -> " << ToUtf8(c.to);
  }
  EXPECT_EQ("content", ReadBytes(Os(), In(u"file.txt")));
  EXPECT_EQ("other", ReadBytes(Os(), In(u"other.txt")));

  // A file open without sharing cannot be renamed.
  const FileHandle open = Os().CreateFile(In(u"file.txt"), FileOpen::ReadExisting);
  ASSERT_NE(kInvalidFile, open);
  EXPECT_FALSE(Os().MoveFile(In(u"file.txt"), In(u"new.txt")));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  ASSERT_TRUE(Os().CloseHandle(open));

  ASSERT_TRUE(Os().MoveFile(In(u"file.txt"), In(u"folder\\moved.txt")));
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(In(u"file.txt")));
  EXPECT_EQ("content", ReadBytes(Os(), In(u"folder\\moved.txt")));
  // A read-only file is renamed as well, and stays read-only.
  MakeReadOnly();
  ASSERT_TRUE(Os().MoveFile(In(u"readonly.txt"), In(u"renamed.txt")));
  EXPECT_EQ(kFileAttributeArchive | kFileAttributeReadOnly, Os().GetFileAttributes(In(u"renamed.txt")));
  ASSERT_TRUE(Os().SetFileAttributes(In(u"renamed.txt"), kFileAttributeNormal));
}

TEST_F(PortFiles, ReadWriteAndSeek) {
  FileHandle file = Os().CreateFile(In(u"data.bin"), FileOpen::CreateNew);
  ASSERT_NE(kInvalidFile, file);
  uint32_t done = 0;
  ASSERT_TRUE(Os().WriteFile(file, "hello world", 11, &done));
  EXPECT_EQ(11u, done);
  ASSERT_TRUE(Os().SetFilePointer(file, 6));
  char buffer[16] = {};
  ASSERT_TRUE(Os().ReadFile(file, buffer, sizeof buffer, &done));
  EXPECT_EQ("world", std::string(buffer, done));
  ASSERT_TRUE(Os().ReadFile(file, buffer, sizeof buffer, &done));  // at the end: success, nothing read
  EXPECT_EQ(0u, done);
  // Writing past the end fills the gap with zeros.
  ASSERT_TRUE(Os().SetFilePointer(file, 13));
  ASSERT_TRUE(Os().WriteFile(file, "!", 1, &done));
  EXPECT_FALSE(Os().SetFilePointer(file, -1));
  EXPECT_EQ(kErrorNegativeSeek, Os().GetLastError());
  ASSERT_TRUE(Os().CloseHandle(file));
  EXPECT_EQ(std::string("hello world\0\0!", 14), ReadBytes(Os(), In(u"data.bin")));

  EXPECT_FALSE(Os().CloseHandle(file));
  EXPECT_EQ(kErrorInvalidHandle, Os().GetLastError());
  EXPECT_FALSE(Os().ReadFile(file, buffer, 1, &done));
  EXPECT_EQ(kErrorInvalidHandle, Os().GetLastError());

  file = Os().CreateFile(In(u"data.bin"), FileOpen::ReadExisting);
  ASSERT_NE(kInvalidFile, file);
  EXPECT_FALSE(Os().WriteFile(file, "x", 1, &done));
  EXPECT_EQ(kErrorAccessDenied, Os().GetLastError());
  Os().CloseHandle(file);
}

TEST_F(PortFiles, FindFirstFilePatterns) {
  ASSERT_TRUE(Os().CreateDirectory(In(u"only")));
  ASSERT_TRUE(WriteBytes(Os(), In(u"only\\report.txt"), "r"));
  struct Case {
    const char16_t* pattern;
    uint32_t attributes;
    uint32_t error;
  };
  const Case cases[] = {
      {u"only\\*.txt", kFileAttributeArchive, 0},
      {u"only\\R?PORT.*", kFileAttributeArchive, 0},
      {u"only\\report.txt", kFileAttributeArchive, 0},
      {u"only\\*", kFileAttributeDirectory, 0},  // "." comes first
      {u"only", kFileAttributeDirectory, 0},
      {u"only\\*.zip", kInvalidFileAttributes, kErrorFileNotFound},
      {u"only\\", kInvalidFileAttributes, kErrorFileNotFound},
      {u"missing\\*", kInvalidFileAttributes, kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern));
    EXPECT_EQ(c.attributes, Os().FindFirstFileAttributes(In(c.pattern)));
    if (c.error) {
      EXPECT_EQ(c.error, Os().GetLastError());
    }
  }
}

}  // namespace
}  // namespace kestu
