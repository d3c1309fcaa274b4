// Faults the simulated machine can be given: a planned failure of one counted operation, a
// full disk, a missing drive, files held open by another program.
#include <gtest/gtest.h>

#include <functional>

#include "support/os/sim/SimWindows.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

// These tests pin down how the simulated Windows machine fails, so that other tests can rely on
// its errors. A fixture builds a machine holding one file, one folder, one profile and one
// registry key, and the tests then break it in four ways: by operation number, by free space, by
// drive and by a held file. Planned faults depend on the operation counter, so setup calls that
// count must come before the plan is armed. The checks cover the reported error and also what the
// failed call left behind. The planned code differs from the disk, path and sharing errors
// expected elsewhere, so seeing it shows that the plan caused the failure.
constexpr uint32_t kPlanned = 1117;  // ERROR_IO_DEVICE: an error no call here gives by itself

// GoogleTest constructs a new fixture for each test, so SetUp gives each one its own machine.
// Inside a single test the state carries over from step to step.
class SimFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    // The exact bytes matter to later checks: the text is 7 bytes long, so it fits the 8-byte read
    // buffer and gives back 7 bytes when truncated.
    ASSERT_TRUE(WriteBytes(Os(), kFile, "content"));
    ASSERT_TRUE(Os().CreateDirectory(kFolder));
    ASSERT_TRUE(WriteBytes(Os(), kProfile, "[A]\r\na=1\r\n"));
    KeyHandle key = 0;
    ASSERT_EQ(kErrorSuccess, Os().RegCreateKey(RegRoot::LocalMachine, kKey, &key));
    // The value 1 as a little-endian DWORD, least significant byte first.
    const uint8_t one[4] = {1, 0, 0, 0};
    ASSERT_EQ(kErrorSuccess, Os().RegSetValue(key, u"v", kRegDword, one, 4));
    Os().RegCloseKey(key);
  }
  SimWindows& Os() { return *machine_->Sim(); }
  // The next counted operation fails.
  void Arm() {
    // The count goes back to zero first so that operation 1 is the next counted call, whatever
    // SetUp or earlier cases have already used up.
    Os().ResetOperationCount();
    Os().SetFaultPlan(1, kPlanned);
  }
  // Reads a value back through the registry calls and returns its lowest byte, which is enough for
  // the 1 and 2 used here. The buffer starts at zero, and the return codes are not checked, so a
  // missing value is not told apart from a stored 0.
  uint32_t Dword(const Text& name) {
    KeyHandle key = 0;
    Os().RegOpenKey(RegRoot::LocalMachine, kKey, &key);
    uint8_t data[4] = {};
    uint32_t size = 4;
    Os().RegQueryValue(key, name, nullptr, data, &size);
    Os().RegCloseKey(key);
    return data[0];
  }

  static constexpr const char16_t* kFile = u"C:\\file.txt";
  static constexpr const char16_t* kFolder = u"C:\\folder";
  static constexpr const char16_t* kProfile = u"C:\\profile.ini";
  static constexpr const char16_t* kKey = u"SOFTWARE\\Faults";
  std::unique_ptr<TestMachine> machine_;
};

TEST_F(SimFaults, APlannedFaultFailsThatCallAsWindowsWouldAndChangesNothing) {
  struct Case {
    const char* name;
    // Arms the plan before its one operation, checks how that call failed and what it left,
    // and returns the error the call reported.
    std::function<uint32_t()> run;
  };
  // Call this straight after the failing operation: the follow-up checks are system calls too and
  // may replace the last error. That is why most cases save it in a local before they look at the
  // state.
  auto lastError = [&] { return Os().GetLastError(); };
  // The cases run in order on one machine, so their leftovers matter. The CreateFile case expects
  // C:\new.txt to be absent, and the WriteFile case later creates it, so those two cannot be
  // swapped.
  const Case cases[] = {
      {"GetFileAttributes",
       [&] {
         Arm();
         EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(kFile));
         return lastError();
       }},
      {"SetFileAttributes",
       [&] {
         Arm();
         EXPECT_FALSE(Os().SetFileAttributes(kFile, kFileAttributeReadOnly));
         uint32_t error = lastError();
         // This second call works because the plan fires once; the same holds for the other
         // follow-up checks.
         EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(kFile));
         return error;
       }},
      {"FindFirstFileAttributes",
       [&] {
         Arm();
         EXPECT_EQ(kInvalidFileAttributes, Os().FindFirstFileAttributes(u"C:\\*.txt"));
         return lastError();
       }},
      {"CreateDirectory",
       [&] {
         Arm();
         EXPECT_FALSE(Os().CreateDirectory(u"C:\\new"));
         uint32_t error = lastError();
         EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(u"C:\\new"));
         return error;
       }},
      {"RemoveDirectory",
       [&] {
         Arm();
         EXPECT_FALSE(Os().RemoveDirectory(kFolder));
         uint32_t error = lastError();
         EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(kFolder));
         return error;
       }},
      {"DeleteFile",
       [&] {
         Arm();
         EXPECT_FALSE(Os().DeleteFile(kFile));
         uint32_t error = lastError();
         EXPECT_EQ("content", ReadBytes(Os(), kFile));
         return error;
       }},
      {"CreateFile",
       [&] {
         Arm();
         EXPECT_EQ(kInvalidFile, Os().CreateFile(u"C:\\new.txt", FileOpen::CreateNew));
         uint32_t error = lastError();
         EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(u"C:\\new.txt"));
         return error;
       }},
      {"ReadFile",
       [&] {
         // Opening is a counted operation as well, so it has to happen before Arm, or the fault
         // would hit the open instead of the read.
         FileHandle file = Os().CreateFile(kFile, FileOpen::ReadExisting);
         char buffer[8];
         // Starting at 99 makes the later check for 0 meaningful: the failed call must have
         // written the count itself.
         uint32_t read = 99;
         Arm();
         EXPECT_FALSE(Os().ReadFile(file, buffer, sizeof buffer, &read));
         uint32_t error = lastError();
         EXPECT_EQ(0u, read);
         EXPECT_TRUE(Os().ReadFile(file, buffer, sizeof buffer, &read));
         EXPECT_EQ("content", std::string(buffer, read)) << "the failed read did not move the file pointer";
         Os().CloseHandle(file);
         return error;
       }},
      {"WriteFile",
       [&] {
         FileHandle file = Os().CreateFile(u"C:\\new.txt", FileOpen::CreateNew);
         uint32_t written = 99;
         Arm();
         EXPECT_FALSE(Os().WriteFile(file, "abc", 3, &written));
         uint32_t error = lastError();
         EXPECT_EQ(0u, written);
         Os().CloseHandle(file);
         EXPECT_EQ("", ReadBytes(Os(), u"C:\\new.txt"));
         return error;
       }},
      {"SetFilePointer",
       [&] {
         FileHandle file = Os().CreateFile(kFile, FileOpen::ReadExisting);
         Arm();
         EXPECT_FALSE(Os().SetFilePointer(file, 3));
         uint32_t error = lastError();
         Os().CloseHandle(file);
         return error;
       }},
      {"GetPrivateProfileString",
       [&] {
         char16_t buffer[16];
         Arm();
         // The profile does hold a=1, so getting the default back shows that the read failed. The
         // result 4 is the length of "dflt" without its terminator.
         EXPECT_EQ(4u, Os().GetPrivateProfileString(u"A", u"a", u"dflt", buffer, 16, kProfile));
         EXPECT_EQ(u"dflt", Text(buffer));
         return lastError();
       }},
      {"WritePrivateProfileString",
       [&] {
         Arm();
         EXPECT_FALSE(Os().WritePrivateProfileString(u"A", u"a", u"2", kProfile));
         uint32_t error = lastError();
         EXPECT_EQ("[A]\r\na=1\r\n", ReadBytes(Os(), kProfile));
         return error;
       }},
      {"RegCreateKey",
       [&] {
         KeyHandle key = 0;
         Arm();
         // Registry calls return their error directly, so this case and the three after it use the
         // return value rather than the last error.
         uint32_t error = Os().RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\New", &key);
         EXPECT_EQ(kErrorFileNotFound, Os().RegOpenKey(RegRoot::LocalMachine, u"SOFTWARE\\New", &key));
         return error;
       }},
      {"RegOpenKey",
       [&] {
         KeyHandle key = 0;
         Arm();
         return Os().RegOpenKey(RegRoot::LocalMachine, kKey, &key);
       }},
      {"RegQueryValue",
       [&] {
         KeyHandle key = 0;
         Os().RegOpenKey(RegRoot::LocalMachine, kKey, &key);
         uint32_t size = 0;
         Arm();
         // A null data pointer asks for the size alone, and that query is still a counted
         // operation.
         uint32_t error = Os().RegQueryValue(key, u"v", nullptr, nullptr, &size);
         Os().RegCloseKey(key);
         return error;
       }},
      {"RegSetValue",
       [&] {
         KeyHandle key = 0;
         Os().RegOpenKey(RegRoot::LocalMachine, kKey, &key);
         const uint8_t two[4] = {2, 0, 0, 0};
         Arm();
         uint32_t error = Os().RegSetValue(key, u"v", kRegDword, two, 4);
         Os().RegCloseKey(key);
         // A write that had gone through would read back as 2.
         EXPECT_EQ(1u, Dword(u"v"));
         return error;
       }},
      {"ShellLink::Save",
       [&] {
         std::unique_ptr<ShellLink> link = Os().CreateShellLink();
         link->SetPath(kFile);
         Arm();
         EXPECT_FALSE(link->Save(u"C:\\a.lnk"));
         uint32_t error = lastError();
         EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(u"C:\\a.lnk"));
         return error;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kPlanned, c.run());
    // Confirms that the plan was used up, so the error did not merely happen to match.
    EXPECT_TRUE(Os().FaultFired());
  }
}

TEST_F(SimFaults, OperationsAreCountedAndThePlannedOneFailsOnce) {
  Os().ResetOperationCount();
  // Not counted: system queries, shell, resources, closing handles, the profile flush.
  Os().GetTempPath();
  Os().GetFullPathName(u"x");
  Os().GetCurrentDirectory();
  Os().SystemErrorText(2);
  Os().GetSpecialFolderPath(kCsidlCommonPrograms);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  Os().FindModuleResource(u"MYX", u"X", &data, &size);
  Os().ShellExecute(0, u"open", u"C:\\x.exe", nullptr, nullptr, kSwShowNormal);
  Os().MessageBox(0, u"t", u"c", kMbOk);
  Os().CreateShellLink();
  // 12345 is a made-up handle; the check is that even such a close leaves the count alone.
  Os().CloseHandle(12345);
  Os().RegCloseKey(12345);
  // With section, key and value all null this is a flush, which is not counted, unlike the real
  // profile write in the steps below.
  Os().WritePrivateProfileString(nullptr, nullptr, nullptr, kProfile);
  EXPECT_EQ(0u, Os().OperationCount());

  const std::function<bool()> steps[] = {
      [&] { return Os().GetFileAttributes(kFile) != kInvalidFileAttributes; },
      [&] { return Os().CreateDirectory(u"C:\\one"); },
      [&] { return Os().CreateDirectory(u"C:\\two"); },
      [&] { return Os().CreateDirectory(u"C:\\three"); },
      [&] { return Os().WritePrivateProfileString(u"A", u"b", u"2", kProfile); },
  };
  // The count is still 0 here, so the plan hits the third step, creating C:\two. Steps 1, 2, 4 and
  // 5 succeed.
  Os().SetFaultPlan(3, kPlanned);
  bool results[5];
  for (int i = 0; i < 5; ++i) results[i] = steps[i]();
  // The failed operation counts too, hence 5 and not 4. This is checked before the next
  // GetFileAttributes, which would raise the count.
  EXPECT_EQ(5u, Os().OperationCount());
  EXPECT_TRUE(results[0] && results[1] && !results[2] && results[3] && results[4]);
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(u"C:\\two"));
  EXPECT_TRUE(Os().FaultFired());

  Os().ClearFaultPlan();
  Os().ResetOperationCount();
  // A plan that is cleared before it is reached must not fire. Had it survived, creating C:\five,
  // the second operation, would have failed.
  Os().SetFaultPlan(2, kPlanned);
  Os().ClearFaultPlan();
  EXPECT_TRUE(Os().CreateDirectory(u"C:\\four"));
  EXPECT_TRUE(Os().CreateDirectory(u"C:\\five"));
  EXPECT_FALSE(Os().FaultFired());
}

TEST_F(SimFaults, AFullDiskTakesWhatFitsAndGivesSpaceBack) {
  // The figure is the space still free, not a total size. Creating the empty file takes none of
  // it, so all 10 bytes are there for the write.
  Os().SetFreeSpace(10);
  FileHandle file = Os().CreateFile(u"C:\\big.bin", FileOpen::CreateNew);
  ASSERT_NE(kInvalidFile, file);
  uint32_t written = 0;
  // Of 25 bytes, the first 10 are stored and the call still reports failure, so a caller must look
  // at both the result and the written count.
  EXPECT_FALSE(Os().WriteFile(file, "0123456789ABCDEFGHIJKLMNO", 25, &written));
  EXPECT_EQ(kErrorDiskFull, Os().GetLastError());
  EXPECT_EQ(10u, written);
  EXPECT_EQ(0u, *Os().FreeSpace());
  // Rewriting bytes the file already has needs no space.
  ASSERT_TRUE(Os().SetFilePointer(file, 0));
  EXPECT_TRUE(Os().WriteFile(file, "abcde", 5, &written));
  Os().CloseHandle(file);
  EXPECT_EQ("abcde56789", ReadBytes(Os(), u"C:\\big.bin"));

  // Profiles and links are written whole or not at all.
  EXPECT_FALSE(Os().WritePrivateProfileString(u"A", u"b", u"2", kProfile));
  EXPECT_EQ(kErrorDiskFull, Os().GetLastError());
  EXPECT_EQ("[A]\r\na=1\r\n", ReadBytes(Os(), kProfile));
  std::unique_ptr<ShellLink> link = Os().CreateShellLink();
  link->SetPath(kFile);
  EXPECT_FALSE(link->Save(u"C:\\a.lnk"));
  EXPECT_EQ(kErrorDiskFull, Os().GetLastError());

  EXPECT_TRUE(Os().DeleteFile(u"C:\\big.bin"));
  EXPECT_EQ(10u, *Os().FreeSpace());
  file = Os().CreateFile(kFile, FileOpen::CreateAlways);  // truncating gives back its 7 bytes
  Os().CloseHandle(file);
  // 10 bytes from the deleted file plus 7 from the truncated one. The result may exceed the 10 set
  // at the start.
  EXPECT_EQ(17u, *Os().FreeSpace());

  Os().ClearFreeSpaceLimit();
  EXPECT_TRUE(Os().WritePrivateProfileString(u"A", u"b", u"2", kProfile));
  // Without a limit FreeSpace holds no value, so test it before dereferencing.
  EXPECT_FALSE(Os().FreeSpace());
}

TEST_F(SimFaults, AMissingDriveIsAMissingPath) {
  // The forms cover the root, a direct child, a nested path and a lower-case drive-relative path.
  // All report a missing path, not a missing file.
  const Text paths[] = {u"D:\\", u"D:\\x", u"D:\\x\\y.txt", u"d:x"};
  for (const Text& path : paths) {
    EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(path)) << ToUtf8(path);
    EXPECT_EQ(kErrorPathNotFound, Os().GetLastError()) << ToUtf8(path);
  }
  EXPECT_FALSE(Os().CreateDirectory(u"D:\\Kestu"));
  EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());
  EXPECT_FALSE(Os().WritePrivateProfileString(u"A", u"a", u"1", u"D:\\a.ini"));
  EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());
  EXPECT_EQ(kInvalidFile, Os().CreateFile(u"D:\\a.txt", FileOpen::CreateAlways));
  EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());

  // Drive letters ignore case: the drive is added as d, used as both D and d, and removed as D.
  Os().AddDrive(u'd');
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(u"D:\\"));
  EXPECT_TRUE(Os().CreateDirectory(u"d:\\Kestu"));
  // Without a backslash the path is relative to the current directory on D, which here is the
  // root, so it finds the folder just created.
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(u"D:Kestu"));
  Os().RemoveDrive(u'D');
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(u"D:\\Kestu"));
  EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());
}

TEST_F(SimFaults, AFileHeldOpenRefusesEveryAccessUntilReleased) {
  // The hold is placed under a different spelling from the one used to open, delete and release,
  // so it has to match paths without regard to case.
  ASSERT_TRUE(Os().HoldOpen(u"c:\\FILE.TXT"));
  EXPECT_EQ(kInvalidFile, Os().CreateFile(kFile, FileOpen::ReadExisting));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  EXPECT_FALSE(Os().DeleteFile(kFile));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(kFile)) << "attributes are still readable";
  Os().Release(kFile);
  EXPECT_TRUE(Os().DeleteFile(kFile));
  // The file was deleted just above, and a hold needs an existing file.
  EXPECT_FALSE(Os().HoldOpen(kFile));
  EXPECT_EQ(kErrorFileNotFound, Os().GetLastError());
}

}  // namespace
}  // namespace kestu
