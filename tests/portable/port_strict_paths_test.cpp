// Where Windows 7 is strict about paths and files: the MAX_PATH limits, "\\?\" paths taken as
// written, DOS device names in any folder, hidden and system files under CREATE_ALWAYS, and
// the version a program without supportedOS in its manifest is told.
// A case marked hostOnly is one where Wine answers otherwise than Windows; it runs against the
// simulated machine only.
#include <gtest/gtest.h>

#include "tests/harness/TestFiles.h"
#include "tests/harness/ScratchMachineTest.h"

namespace kestu {
namespace {

enum class Op { CreateDirectory, CreateAlways, CreateNew, ReadExisting, GetAttributes, DeleteFile };

const char* OpName(Op op) {
  switch (op) {
    case Op::CreateDirectory: return "CreateDirectory";
    case Op::CreateAlways: return "CreateFile(CREATE_ALWAYS)";
    case Op::CreateNew: return "CreateFile(CREATE_NEW)";
    case Op::ReadExisting: return "CreateFile(OPEN_EXISTING)";
    case Op::GetAttributes: return "GetFileAttributes";
    case Op::DeleteFile: return "DeleteFile";
  }
  return "?";
}

class PortStrict : public ScratchMachineTest {
 protected:
  bool OnWine() { return machine_->Sim() == nullptr; }

  // Runs one call; success, and the error when it failed (attributes: 0 on success).
  bool Run(Op op, const Text& path, uint32_t* error, uint32_t* attributes = nullptr) {
    bool ok = false;
    switch (op) {
      case Op::CreateDirectory:
        ok = Os().CreateDirectory(path);
        break;
      case Op::GetAttributes: {
        uint32_t a = Os().GetFileAttributes(path);
        if (attributes) *attributes = a;
        ok = a != kInvalidFileAttributes;
        break;
      }
      case Op::DeleteFile:
        ok = Os().DeleteFile(path);
        break;
      default: {
        FileOpen how = op == Op::CreateAlways ? FileOpen::CreateAlways
                       : op == Op::CreateNew  ? FileOpen::CreateNew
                                              : FileOpen::ReadExisting;
        FileHandle file = Os().CreateFile(path, how);
        ok = file != kInvalidFile;
        *error = Os().GetLastError();
        if (ok) Os().CloseHandle(file);
        return ok;
      }
    }
    *error = ok ? 0 : Os().GetLastError();
    return ok;
  }
};

// A path of exactly `length` characters: a 200-character folder (made here) and one name.
TEST_F(PortStrict, PathsWithoutThePrefixStopAtMaxPathAndCreateDirectoryTwelveEarlier) {
  const Text parent = In(Text(200 - scratch_.size() - 1, u'p'));
  ASSERT_EQ(200u, parent.size());
  ASSERT_TRUE(Os().CreateDirectory(parent));
  auto pathOf = [&](size_t length) { return parent + u"\\" + Text(length - parent.size() - 1, u'n'); };
  struct Case {
    Op op;
    size_t length;  // characters, terminating NUL not counted
    bool ok;
    uint32_t error;
    bool hostOnly;  // Wine knows no MAX_PATH limit
  };
  const Case cases[] = {
      {Op::CreateDirectory, 247, true, 0, false},
      {Op::CreateDirectory, 248, false, kErrorFilenameTooLong, true},
      {Op::CreateDirectory, 259, false, kErrorFilenameTooLong, true},
      {Op::CreateDirectory, 300, false, kErrorFilenameTooLong, true},
      {Op::CreateAlways, 258, true, 0, false},
      {Op::CreateAlways, 259, true, 0, false},
      {Op::CreateAlways, 260, false, kErrorPathNotFound, true},
      {Op::CreateNew, 300, false, kErrorPathNotFound, true},
      {Op::GetAttributes, 259, true, 0, false},  // the file made above
      {Op::GetAttributes, 261, false, kErrorPathNotFound, true},
      {Op::ReadExisting, 260, false, kErrorPathNotFound, true},
      {Op::DeleteFile, 260, false, kErrorPathNotFound, true},
      {Op::DeleteFile, 259, true, 0, false},
  };
  for (const Case& c : cases) {
    if (c.hostOnly && OnWine()) continue;
    SCOPED_TRACE(std::string(OpName(c.op)) + " " + std::to_string(c.length));
    const Text path = pathOf(c.length);
    ASSERT_EQ(c.length, path.size());
    uint32_t error = 0;
    EXPECT_EQ(c.ok, Run(c.op, path, &error));
    if (!c.ok) {
      EXPECT_EQ(c.error, error);
    }
  }

  // The limit is on the full path: a short relative text can pass it, a long text with ".."
  // can stay below it.
  ASSERT_TRUE(Os().SetCurrentDirectory(parent));
  if (!OnWine()) {
    EXPECT_EQ(kInvalidFile, Os().CreateFile(Text(60, u'r'), FileOpen::CreateAlways));
    EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());
    EXPECT_FALSE(Os().CreateDirectory(Text(50, u'r')));
    EXPECT_EQ(kErrorFilenameTooLong, Os().GetLastError());
  }
  Text folded = scratch_;
  for (int i = 0; i < 60; ++i) folded += u"\\x\\..";
  ASSERT_GT(folded.size(), 260u);
  EXPECT_TRUE(WriteBytes(Os(), folded + u"\\short.txt", "s"));
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"short.txt")));
}

TEST_F(PortStrict, VerbatimPathsAreTakenAsWritten) {
  const Text v = u"\\\\?\\" + scratch_;
  struct Case {
    Text path;
    Op op;
    bool ok;
    uint32_t error;
    bool hostOnly;
  };
  const Text deep = v + u"\\" + Text(200, u'L') + u"\\" + Text(200, u'M');
  const Case cases[] = {
      {v + u"\\a\\..\\b", Op::CreateDirectory, false, kErrorInvalidName, false},
      {v + u"\\.\\b", Op::CreateDirectory, false, kErrorInvalidName, false},
      {v + u"\\\\b", Op::CreateDirectory, false, kErrorInvalidName, false},
      {v + u"\\dots. ", Op::CreateDirectory, true, 0, false},
      {v + u"\\dots. ", Op::GetAttributes, true, 0, false},
      {In(u"dots"), Op::GetAttributes, false, kErrorFileNotFound, false},  // "dots. " kept its dot and space
      {v + u"\\CON", Op::CreateDirectory, true, 0, false},                 // an ordinary name here
      {v + u"\\CON", Op::GetAttributes, true, 0, false},
      // "C:/..." is no drive but a name in the device namespace: missing, with the rest below it.
      {u"\\\\?\\" + scratch_.substr(0, 2) + u"/" + scratch_.substr(3), Op::GetAttributes, false, kErrorPathNotFound, false},
      {u"\\\\?\\" + scratch_.substr(0, 2) + u"/x", Op::GetAttributes, false, kErrorFileNotFound, true},  // Wine: 66
      {v + u"/slash", Op::CreateDirectory, false, kErrorInvalidName, false},
      {u"\\\\?\\UNC\\server\\share\\x", Op::GetAttributes, false, kErrorBadNetPath, true},
      {v + u"\\" + Text(200, u'L'), Op::CreateDirectory, true, 0, false},
      {deep, Op::CreateDirectory, true, 0, false},
      {deep + u"\\file.txt", Op::CreateAlways, true, 0, false},
      {deep + u"\\file.txt", Op::GetAttributes, true, 0, false},
      {deep + u"\\file.txt", Op::DeleteFile, true, 0, false},
      {v + u"\\" + Text(32800, u'x'), Op::GetAttributes, false, kErrorFilenameTooLong, true},
  };
  for (const Case& c : cases) {
    if (c.hostOnly && OnWine()) continue;
    SCOPED_TRACE(std::string(OpName(c.op)) + " " + ToUtf8(c.path.substr(0, 120)));
    uint32_t error = 0;
    EXPECT_EQ(c.ok, Run(c.op, c.path, &error));
    if (!c.ok) {
      EXPECT_EQ(c.error, error);
    }
  }
  // The lower-case drive letter names the same drive.
  Text lower = v;
  lower[4] = static_cast<char16_t>(lower[4] | 0x20);
  EXPECT_EQ(kFileAttributeDirectory, Os().GetFileAttributes(lower + u"\\CON"));
}

TEST_F(PortStrict, DeviceNamesAreTheDevicesInAnyFolder) {
  struct Case {
    const char16_t* name;
    Op op;
    bool ok;
    uint32_t error;
    bool hostOnly;
  };
  const Case cases[] = {
      {u"nul", Op::GetAttributes, true, 0, false},
      {u"CON", Op::GetAttributes, true, 0, false},
      {u"lpt9.log", Op::GetAttributes, true, 0, false},
      {u"Com1.txt", Op::GetAttributes, true, 0, false},
      {u"con .txt", Op::GetAttributes, true, 0, false},
      {u"nul.txt", Op::CreateAlways, true, 0, false},
      {u"NUL", Op::CreateNew, true, 0, false},
      {u"nul", Op::ReadExisting, true, 0, false},
      {u"PRN", Op::CreateAlways, false, kErrorFileNotFound, false},
      {u"lpt1.txt", Op::CreateNew, false, kErrorFileNotFound, false},
      {u"nul", Op::DeleteFile, false, kErrorInvalidParameter, false},
      {u"PRN", Op::DeleteFile, false, kErrorFileNotFound, false},
      // Wine: CON is its console (ERROR_INVALID_HANDLE), AUX and COMn the host's serial ports.
      {u"CON", Op::CreateAlways, false, kErrorFileNotFound, true},
      {u"aux.dat", Op::CreateAlways, false, kErrorFileNotFound, true},
      {u"COM9", Op::ReadExisting, false, kErrorFileNotFound, true},
      // Wine makes nothing for NUL and answers ERROR_FILE_NOT_FOUND / ERROR_INVALID_HANDLE for others.
      {u"nul", Op::CreateDirectory, false, kErrorAlreadyExists, true},
      {u"CON", Op::CreateDirectory, false, kErrorAlreadyExists, true},
      {u"prn.txt", Op::CreateDirectory, false, kErrorAlreadyExists, true},
      {u"Aux", Op::CreateDirectory, false, kErrorAlreadyExists, true},
      // Not device names.
      {u"COM0", Op::CreateDirectory, true, 0, false},
      {u"console", Op::CreateDirectory, true, 0, false},
      {u"nul2.txt", Op::CreateAlways, true, 0, false},
  };
  for (const Case& c : cases) {
    if (c.hostOnly && OnWine()) continue;
    SCOPED_TRACE(std::string(OpName(c.op)) + " " + ToUtf8(c.name));
    uint32_t error = 0, attributes = 0;
    EXPECT_EQ(c.ok, Run(c.op, In(c.name), &error, &attributes));
    if (!c.ok) {
      EXPECT_EQ(c.error, error);
    }
    if (c.ok && c.op == Op::GetAttributes) {
      EXPECT_EQ(kFileAttributeArchive, attributes);
    }
  }
  // Writing to NUL left nothing in the folder, and reading it finds nothing.
  EXPECT_EQ(kInvalidFileAttributes, Os().GetFileAttributes(u"\\\\?\\" + In(u"nul.txt")));
  EXPECT_EQ(kErrorFileNotFound, Os().GetLastError());
  EXPECT_TRUE(WriteBytes(Os(), In(u"Nul"), "gone"));
  bool ok = false;
  EXPECT_EQ("", ReadBytes(Os(), In(u"nul"), &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(kInvalidFileAttributes, Os().FindFirstFileAttributes(In(u"?ul.txt")));
}

TEST_F(PortStrict, CreateAlwaysRefusesHiddenAndSystemFiles) {
  struct Case {
    const char* name;
    uint32_t attributes;  // set on the existing file
    bool ok;              // CREATE_ALWAYS with normal attributes over it
    bool hostOnly;        // Wine replaces hidden and system files
  };
  const Case cases[] = {
      {"normal", kFileAttributeNormal, true, false},
      {"archive", kFileAttributeArchive, true, false},
      {"hidden", kFileAttributeHidden, false, true},
      {"system", kFileAttributeSystem, false, true},
      {"hidden system", kFileAttributeHidden | kFileAttributeSystem, false, true},
      {"read-only", kFileAttributeReadOnly, false, false},
  };
  for (const Case& c : cases) {
    if (c.hostOnly && OnWine()) continue;
    SCOPED_TRACE(c.name);
    const Text file = In(u"attributes.txt");
    ASSERT_TRUE(WriteBytes(Os(), file, "kept"));
    ASSERT_TRUE(Os().SetFileAttributes(file, c.attributes));
    // Archive and normal come and go by system; the others stay as set.
    const uint32_t kept = kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem | kFileAttributeDirectory;
    EXPECT_EQ(c.attributes & kept, Os().GetFileAttributes(file) & kept);
    EXPECT_EQ(c.attributes & kept, Os().FindFirstFileAttributes(file) & kept);
    uint32_t error = 0;
    EXPECT_EQ(c.ok, Run(Op::CreateAlways, file, &error));
    if (!c.ok) {
      EXPECT_EQ(kErrorAccessDenied, error);
      EXPECT_EQ("kept", ReadBytes(Os(), file)) << "the file is left as it was";
    }
    EXPECT_FALSE(Run(Op::CreateNew, file, &error));
    EXPECT_EQ(kErrorFileExists, error);
    ASSERT_TRUE(Os().SetFileAttributes(file, kFileAttributeNormal));
    ASSERT_TRUE(Os().DeleteFile(file));
  }
  // A new file of the same name has none of the old one's attributes.
  ASSERT_TRUE(WriteBytes(Os(), In(u"attributes.txt"), "new"));
  EXPECT_EQ(kFileAttributeArchive, Os().GetFileAttributes(In(u"attributes.txt")));
}

// The machine's own version is set on the simulated machine only: that table is in
// tests/host/sim_machine_test.cpp.
TEST_F(PortStrict, AProgramWithoutSupportedOsSeesSixPointTwoAtMost) {
  const OsVersion seen = Os().GetVersion();
  EXPECT_TRUE(seen.major == 5 || (seen.major == 6 && seen.minor <= 2)) << seen.major << "." << seen.minor;
  if (seen.major == 6 && seen.minor == 2) {
    EXPECT_EQ(9200u, seen.build);
  }
}

}  // namespace
}  // namespace kestu
