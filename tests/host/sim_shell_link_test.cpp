// The simulated shell link object: .lnk files in the MS-SHLLINK format that Debian's lnkinfo
// reads back, replacement, refusals, and the creation failures start-up must meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/Errors.h"
#include "support/os/sim/ShellLinkFile.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

std::string HostBytes(const std::string& path) { return ReadHostBytes(path); }

// Decodes the bytes on the host disk, not the link object that wrote them, with the machine's own
// ANSI code page. The result is empty when the bytes are not a readable link.
std::optional<sim::ShellLinkData> ReadLink(SimWindows& os, const Text& path) {
  std::string bytes = HostBytes(os.HostPath(path));
  return sim::DecodeShellLink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), os.AnsiCodePage());
}

// lnkinfo's report of a link file, or empty when lnkinfo is not installed.
std::string LnkInfo(const std::string& hostPath) {
  // Error output is joined to the report, so a failed expectation that prints it also shows what
  // the tool complained about.
  std::string report;
  if (FILE* pipe = popen(("lnkinfo '" + hostPath + "' 2>&1").c_str(), "r")) {
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, n);
    pclose(pipe);
  }
  return report;
}

// Asked before the report is searched, so a host without the tool skips that part instead of
// failing it.
bool HaveLnkInfo() { return std::system("command -v lnkinfo >/dev/null 2>&1") == 0; }

class SimLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    folder_ = Os().GetSpecialFolderPath(kCsidlCommonPrograms);
    ASSERT_TRUE(Os().CreateDirectory(u"C:\\Program Files\\Kestu"));
    // The odd size of 1234 bytes is looked for later in the link, which shows that it was read
    // from this file. The folder has to be made first.
    ASSERT_TRUE(WriteBytes(Os(), u"C:\\Program Files\\Kestu\\Kestu.exe", std::string(1234, 'x')));
  }
  SimWindows& Os() { return *machine_->Sim(); }
  // Uses a new link object each time, so nothing carries over from an earlier save. On false the
  // reason is in the machine's last error.
  bool Save(const Text& target, const Text& folder, const Text& description, const Text& path) {
    std::unique_ptr<ShellLink> link = Os().CreateShellLink();
    link->SetPath(target);
    link->SetWorkingDirectory(folder);
    link->SetDescription(description);
    return link->Save(path);
  }

  std::unique_ptr<TestMachine> machine_;
  Text folder_;
};

TEST_F(SimLinks, LinkFileHoldsTargetWorkingFolderAndDescription) {
  const Text link = folder_ + u"\\青柚百宝.lnk";
  ASSERT_TRUE(Save(u"C:\\Program Files\\Kestu\\Kestu.exe", u"C:\\Program Files\\Kestu", u"青柚百宝 系统优化", link));

  std::string bytes = HostBytes(Os().HostPath(link));
  // 76 is 0x4C, the size of the fixed header. The check has to stop the test, since byte 20 is
  // indexed below.
  ASSERT_GE(bytes.size(), 76u);
  // The explicit length keeps the zeros inside the literal. Four bytes of header size come first,
  // then the class id with its first field low byte first: 00021401 is stored as 01 14 02 00.
  EXPECT_EQ(std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20), bytes.substr(0, 20))
      << "header size and CLSID_ShellLink";
  // Only the lowest of the four flag bytes is read. The expected bits add up to 0x96, so bit 0x01,
  // an item id list, must be clear.
  const uint32_t flags = static_cast<unsigned char>(bytes[20]);
  EXPECT_EQ(0x02u | 0x04u | 0x10u | 0x80u, flags) << "HasLinkInfo, HasName, HasWorkingDir, IsUnicode";

  auto read = ReadLink(Os(), link);
  ASSERT_TRUE(read);
  EXPECT_EQ(u"C:\\Program Files\\Kestu\\Kestu.exe", read->target);
  EXPECT_EQ(u"C:\\Program Files\\Kestu", read->workingDirectory);
  EXPECT_EQ(u"青柚百宝 系统优化", read->description);
  // Save is never given the attributes or the size; they have to come from the target file that
  // SetUp wrote.
  EXPECT_EQ(kFileAttributeArchive, read->targetAttributes);
  EXPECT_EQ(1234u, read->targetSize);

  // Skipping leaves the test here, after the checks that need no outside tool have run.
  if (!HaveLnkInfo()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  std::string report = LnkInfo(Os().HostPath(link));
  EXPECT_NE(std::string::npos, report.find("Local path\t\t\t: C:\\Program Files\\Kestu\\Kestu.exe\n")) << report;
  EXPECT_NE(std::string::npos, report.find("Working directory\t\t: C:\\Program Files\\Kestu\n")) << report;
  EXPECT_NE(std::string::npos, report.find("Description\t\t\t: 青柚百宝 系统优化\n")) << report;
}

TEST_F(SimLinks, ChineseTargetAndAMissingTargetReadBack) {
  ASSERT_TRUE(Os().CreateDirectory(u"C:\\青柚"));
  const Text link = Os().GetSpecialFolderPath(kCsidlCommonDesktopDirectory) + u"\\网站.lnk";
  // Only the folder exists, not the program in it. The save must still succeed, and with no file
  // to look at the attributes are zero.
  ASSERT_TRUE(Save(u"C:\\青柚\\不存在.exe", u"C:\\青柚", u"", link));
  auto read = ReadLink(Os(), link);
  ASSERT_TRUE(read);
  EXPECT_EQ(u"C:\\青柚\\不存在.exe", read->target);
  EXPECT_EQ(u"", read->description);
  EXPECT_EQ(0u, read->targetAttributes);
  if (!HaveLnkInfo()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  EXPECT_NE(std::string::npos, LnkInfo(Os().HostPath(link)).find("Local path\t\t\t: C:\\青柚\\不存在.exe\n"));
}

TEST_F(SimLinks, SaveReplacesAndRefuses) {
  const Text link = folder_ + u"\\a.lnk";
  ASSERT_TRUE(Save(u"C:\\first.exe", u"C:\\", u"first", link));
  ASSERT_TRUE(Save(u"C:\\second.exe", u"C:\\", u"second", link));
  EXPECT_EQ(u"C:\\second.exe", ReadLink(Os(), link)->target);

  // Saving does not make a missing folder.
  EXPECT_FALSE(Save(u"C:\\x.exe", u"C:\\", u"x", folder_ + u"\\missing\\a.lnk"));
  EXPECT_EQ(kErrorPathNotFound, Os().GetLastError());

  Os().HoldOpen(link);
  EXPECT_FALSE(Save(u"C:\\third.exe", u"C:\\", u"x", link));
  EXPECT_EQ(kErrorSharingViolation, Os().GetLastError());
  // Let go before the next step, or its refusal could come from the held file and not from the
  // read-only attribute.
  Os().ReleaseAll();

  ASSERT_TRUE(Os().SetFileAttributes(link, kFileAttributeReadOnly));
  EXPECT_FALSE(Save(u"C:\\third.exe", u"C:\\", u"x", link));
  EXPECT_EQ(kErrorAccessDenied, Os().GetLastError());
  // The refused saves must leave the earlier link whole, neither emptied nor half written.
  EXPECT_EQ(u"C:\\second.exe", ReadLink(Os(), link)->target);
}

TEST_F(SimLinks, CreationFailuresRaiseTheSystemErrors) {
  // Each failure is set on the machine before the object is asked for. FAIL returns from the test,
  // so a missing exception cannot pass unnoticed.
  Os().SetShellLinkAvailability(ShellLinkAvailability::ClassNotRegistered);
  try {
    Os().CreateShellLink();
    FAIL() << "no error";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(u"Class not registered, ClassID: {00021401-0000-0000-C000-000000000046}", e.Message());
  }
  Os().SetShellLinkAvailability(ShellLinkAvailability::NoLinkInterface);
  try {
    Os().CreateShellLink();
    FAIL() << "no error";
  } catch (const EIntfCastError& e) {
    EXPECT_EQ(u"Interface not supported", e.Message());
  }
  // The failure is not sticky: once the setting is back, the same machine makes links again.
  Os().SetShellLinkAvailability(ShellLinkAvailability::Available);
  EXPECT_NE(nullptr, Os().CreateShellLink());
}

TEST(ShellLinkFile, ReaderRejectsWhatIsNotALinkAndSurvivesCutFiles) {
  sim::ShellLinkData link{u"C:\\a\\b.exe", u"C:\\a", u"d", 0x20, 5};
  // Each shorter length is tried below. One to four bytes may be missing, the size of the closing
  // block; with five gone the last string is cut and decoding must fail.
  std::vector<uint8_t> bytes = sim::EncodeShellLink(link, 936);
  // Everything up to the strings is needed; only the closing extra-data block may be missing.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_EQ(cut >= bytes.size() - 4, sim::DecodeShellLink(bytes.data(), cut, 936).has_value()) << "cut " << cut;
  auto whole = sim::DecodeShellLink(bytes.data(), bytes.size(), 936);
  ASSERT_TRUE(whole);
  EXPECT_EQ(link.target, whole->target);
  // Byte 4 is the first of the class id, right after the header size. Flipping all its bits is
  // sure to change it, and the same bytes were accepted just before.
  bytes[4] ^= 0xFF;
  EXPECT_FALSE(sim::DecodeShellLink(bytes.data(), bytes.size(), 936)) << "another CLSID";
}

}  // namespace
}  // namespace kestu
