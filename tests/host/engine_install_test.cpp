// The install run on a simulated machine: a fresh install, its captions, links, registry values
// and end state; what a failing stage leaves; a close during the copy; a second install.
#include "tests/host/engine_fixture.h"

#include "engine/Registration.h"
#include "engine/ShortcutSet.h"
#include "support/Reg.h"
#include "tests/harness/Golden.h"

namespace kestu {
namespace {

std::string HostSuffix(const Text& windowsSuffix) {
  std::string path = ToUtf8(windowsSuffix);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

class FreshInstall : public InstallRunTest {
 protected:
  // Only the common desktop or programs folder is put in front, so the golden link name has to
  // carry its group and subgroup folders itself.
  Text LinkPath(const GoldenLink& link) {
    return os.GetSpecialFolderPath(link.onDesktop ? kCsidlCommonDesktopDirectory : kCsidlCommonPrograms) + u"\\" +
           FromUtf8(link.link);
  }

  // The ASSERT inside leaves only this helper, not the calling test: after the first missing link
  // the remaining ones go unchecked, but the test continues. ASSERT macros also require the helper
  // to return void.
  void ExpectLinksInto(const Text& dir) {
    for (const GoldenLink& expected : GoldenLinks(ToUtf8(dir))) {
      SCOPED_TRACE(expected.link);
      const auto link = ReadLink(LinkPath(expected));
      ASSERT_TRUE(link.has_value());
      EXPECT_EQ(ToUtf8(link->target), expected.target);
      EXPECT_EQ(ToUtf8(link->workingDirectory), expected.working);
      EXPECT_EQ(ToUtf8(link->description), expected.description);
    }
  }

  // The values written on every install; those written only when absent are the test's to check.
  void ExpectRegistrationOf(const Text& dir) {
    for (const GoldenValue& expected : GoldenRegistry(ToUtf8(dir))) {
      if (expected.onlyWhenAbsent) continue;
      SCOPED_TRACE(expected.key + " " + expected.name);
      const StoredValue value = ReadValue(os, FromUtf8(expected.key), FromUtf8(expected.name));
      // Presence is checked on its own, so that a value that was never written is reported as such
      // and not just as a wrong type or text.
      EXPECT_TRUE(value.present);
      EXPECT_EQ(value.type, expected.type);
      EXPECT_EQ(value.text, expected.data);
    }
  }

  // The first-use text of a history value, as a fresh install writes it.
  static std::string FirstUseText(const std::string& name) {
    for (const GoldenValue& expected : GoldenRegistry(""))
      if (expected.onlyWhenAbsent && expected.name == name) return expected.data;
    // ADD_FAILURE followed by a return stands in for an ASSERT, which cannot be used in a function
    // that returns a value.
    ADD_FAILURE() << "registry.tsv has no first-use value " << name;
    return {};
  }
};

TEST_F(FreshInstall, PlacesEveryStandInAndLeavesNoTemporaryFile) {
  AddStandInPayload();
  Install();
  for (TextView entry : PayloadNames) {
    SCOPED_TRACE(ToUtf8(entry));
    EXPECT_EQ(Read(Target(entry)), StandInContent(entry));
    EXPECT_FALSE(FileExists(os, Temporary(entry)));
  }
  // No catalogue entry is destined for these two folders, so they exist only if the run creates
  // its subfolders separately from placing files.
  for (const char* empty : {"\\Backup", "\\ShortCuts"}) {
    const std::string host = sim.HostPath(installDir + FromUtf8(empty));
    // This has to be an ASSERT: is_empty throws on a path that does not exist, which would hide
    // the plainer message.
    ASSERT_TRUE(std::filesystem::is_directory(host)) << empty;
    EXPECT_TRUE(std::filesystem::is_empty(host)) << empty;
  }
}

TEST_F(FreshInstall, WritesTheThirteenLinksInTheirGroups) {
  AddStandInPayload();
  Install();
  // Guards the golden table itself, since the loop over it would pass without checking anything if
  // the table came back empty.
  ASSERT_EQ(GoldenLinks("").size(), 13u);
  ExpectLinksInto(installDir);

  // Nothing beside them: the desktop link, four in the group and eight in its utilities subgroup.
  const auto count = [&](const Text& folder) {
    size_t files = 0;
    // Adds 1 for a regular file and 0 for a folder, so the utilities subgroup is not counted among
    // the four links of its parent. The three counts, 4 + 8 + 1, make up the thirteen links.
    for (const auto& entry : std::filesystem::directory_iterator(sim.HostPath(folder))) files += entry.is_regular_file();
    return files;
  };
  const Text programs = os.GetSpecialFolderPath(kCsidlCommonPrograms);
  EXPECT_EQ(count(programs + u"\\青柚百宝"), 4u);
  EXPECT_EQ(count(programs + u"\\青柚百宝\\实用工具"), 8u);
  EXPECT_EQ(count(os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory)), 1u);
}

TEST_F(FreshInstall, EndsOnTheFinishPageWithTheBarTwoShortOfItsMaximum) {
  AddStandInPayload();
  window.SetEnabled(ControlId::CancelBtn, false);  // as the hand-off leaves them
  window.SetEnabled(ControlId::NextStepBtn, false);
  // The run starts away from the finish page, so finding Page::Over afterwards proves that the run
  // itself switched to it.
  window.SetActivePage(Page::Process);
  Install();

  EXPECT_EQ(window.ActivePage(), Page::Over);
  // The 46 entries account for 2 × 46 = 92 of this position and the closing stages for the other
  // 20. The bar is expected to stop here and not be filled up to 114.
  EXPECT_EQ(window.ProgressPosition(), 112);
  EXPECT_EQ(window.ProgressMaximum(), 114);
  EXPECT_EQ(Status(), "正在删除生成的临时文件");
  EXPECT_EQ(ToUtf8(window.Caption(ControlId::OrderLabel)), "当前第5步，共5步。");
  EXPECT_FALSE(window.Visible(ControlId::NextStepBtn));
  EXPECT_TRUE(window.Visible(ControlId::OverBtn));
  EXPECT_TRUE(window.Enabled(ControlId::OverBtn));
  EXPECT_TRUE(window.Visible(ControlId::CancelBtn));
  EXPECT_FALSE(window.Enabled(ControlId::CancelBtn));
}

TEST_F(FreshInstall, ShowsTwoCaptionsPerEntryThenTheThreeClosingOnes) {
  AddStandInPayload();
  Install();

  std::vector<std::string> expected;
  std::vector<int> positions;
  std::vector<std::string> passes;  // each status caption of the payload loop is followed by one pass
  for (const GoldenCaption& caption : GoldenCaptions()) {
    expected.push_back((caption.control == "StatusLabel" ? "Status:" : "Order:") + caption.caption);
    positions.push_back(caption.bar);
    // The bar position separates the two phases: captions set below 92 belong to the payload loop,
    // later ones to the closing stages. The size check after the loop confirms that this cut keeps
    // exactly two captions for each of the 46 entries.
    if (caption.bar < 92) passes.push_back(caption.caption);
  }
  ASSERT_EQ(passes.size(), 92u);

  std::vector<std::string> captions;
  std::vector<int> at;
  for (const CaptionChange& change : recorder.changes) {
    captions.push_back(change.caption);
    at.push_back(change.position);
  }
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(at, positions);
  // The two recordings have different sources: recorder notes a caption when it changes, while the
  // pump notes what the label shows when messages are processed. Equality here proves that the
  // window gets a pass after each payload caption, before the next one replaces it.
  EXPECT_EQ(pump.captions, passes);
  EXPECT_EQ(pump.discards, 1);  // the keys typed until the finish page, dropped once it is up
}

TEST_F(FreshInstall, WithoutALinkObjectTheRunMakesNoLinksAndGoesOn) {
  AddStandInPayload();
  // Install passes links.get() on, so the run now receives a null link writer. It is expected to
  // skip the group folders along with the links, yet still write the registry and reach the same
  // bar position.
  links.reset();
  Install();
  for (const GoldenLink& link : GoldenLinks(ToUtf8(installDir))) EXPECT_FALSE(FileExists(os, LinkPath(link))) << link.link;
  EXPECT_FALSE(DirectoryExists(os, os.GetSpecialFolderPath(kCsidlCommonPrograms) + u"\\青柚百宝"));
  EXPECT_EQ(ReadValue(os, kProductKey, u"Install_Dir").text, ToUtf8(installDir));
  EXPECT_EQ(window.ProgressPosition(), 112);
  EXPECT_EQ(window.ActivePage(), Page::Over);
}

TEST_F(FreshInstall, ACloseConfirmedDuringTheCopyLetsTheRunFinishEveryStage) {
  AddStandInPayload();
  bool endRequested = false;
  // The pump appends the caption before it calls onPass, so passes count from 1. With two per
  // entry, the first 23 entries use up 46 passes and pass 47 opens the next one. The lambda
  // captures a local by reference, which is fine as the install finishes within this test.
  pump.onPass = [&](int pass) {
    if (pass == 47)  // entry 24's first pass: the user clicks the close box and confirms
      endRequested = os.MessageBox(0, u"确定要退出安装程序吗？", u"青柚百宝", kMbOkCancel) == kIdOk;
  };
  Install();

  ASSERT_TRUE(endRequested);
  ASSERT_EQ(sim.MessageBoxes().size(), 1u);
  // All 92 passes, two for each of 46 entries, show that the copy loop was not cut short after
  // pass 47.
  EXPECT_EQ(pump.captions.size(), 92u);
  for (TextView entry : PayloadNames) EXPECT_EQ(Read(Target(entry)), StandInContent(entry)) << ToUtf8(entry);
  ExpectLinksInto(installDir);
  ExpectRegistrationOf(installDir);
  EXPECT_EQ(window.ActivePage(), Page::Over);
}

TEST_F(FreshInstall, ASecondInstallElsewhereMovesLinksAndPathsAndKeepsTheHistoryValues) {
  AddStandInPayload();
  Install();
  // LastTime is changed between the installs to a text of its own, so that a second run that wrote
  // the value again would be noticed.
  RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", u"2010-12-06 10:00");

  // The target of the second install lies on this drive, so it has to be added before that run
  // starts.
  sim.AddDrive(u'D');
  const Text elsewhere = u"D:\\Tools\\Kestu";
  // The second run gets its own window, pump and progress, so its bar and pages start afresh,
  // while the machine, temporary folder and link writer are shared with the first run. The payload
  // records are still on the machine and need not be added again.
  WindowModel secondWindow;
  secondWindow.SetCaption(ControlId::InstallDir, elsewhere);
  RecordingPump secondPump(secondWindow);
  WindowProgress secondProgress(secondWindow, secondPump, secondPump);
  InstallContext second{os, secondProgress, secondWindow.InstallDir(), tempDir, links.get()};
  DoInstall(second);

  for (TextView entry : PayloadNames)
    EXPECT_EQ(Read(elsewhere + PayloadFolder(entry) + PayloadFileName(entry)), StandInContent(entry));
  ExpectLinksInto(elsewhere);  // the links of the first install are replaced, not kept beside
  ExpectRegistrationOf(elsewhere);
  EXPECT_EQ(ReadValue(os, kSettingsKey, u"LastTime").text, "2010-12-06 10:00");
  EXPECT_EQ(ReadValue(os, kSettingsKey, u"LastUpdate").text, FirstUseText("LastUpdate"));
}

// --- the sample payload of the build ---

class SamplePayloadInstall : public InstallRunTest {
 protected:
  void SetUp() override {
    build_ = SamplePayloadBuild();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below is
    // reached without a sample payload. With one, the install itself takes place here and the test
    // bodies only look at its result.
    if (build_.empty())
      GTEST_SKIP() << "no sample payload: KESTU_BUILD_DIR must name a build/ folder with records/i686 and "
                      "payload/i686 (tools/build.sh makes them)";
    for (TextView entry : PayloadNames) {
      const std::string record = ReadHostBytes(build_ + "/records/i686/" + ToUtf8(entry));
      AddRecord(entry, std::vector<uint8_t>(record.begin(), record.end()));
    }
    Install();
  }
  std::string build_;
};

TEST_F(SamplePayloadInstall, PlacesTheFortySixFilesWithTheirBytes) {
  uint64_t total = 0;
  for (TextView entry : PayloadNames) {
    SCOPED_TRACE(ToUtf8(entry));
    const std::string expected =
        ReadHostBytes(build_ + "/payload/i686" + HostSuffix(PayloadFolder(entry)) + HostSuffix(PayloadFileName(entry)));
    // Without this check an empty expected file would match an empty installed one and the
    // comparison would prove nothing.
    ASSERT_FALSE(expected.empty());
    const std::string installed = Read(Target(entry));
    EXPECT_EQ(installed.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps the bytes of large binary files out of the failure
    // message, which EXPECT_EQ would print. The sizes are compared separately above to give a
    // readable hint.
    EXPECT_TRUE(installed == expected);
    EXPECT_FALSE(FileExists(os, Temporary(entry)));
    total += installed.size();
  }
  EXPECT_EQ(Read(Target(u"Kestuexe")).size(), 2478080u);
  EXPECT_EQ(total, 16649305u);
  EXPECT_EQ(window.ProgressPosition(), 112);
  EXPECT_EQ(window.ActivePage(), Page::Over);
}

// --- failures ---

enum class TargetFault { HeldOpen, ReadOnly };

// One fault planted at one catalogue position. The name becomes part of the test name, so it must
// be unique and made of letters, digits or underscores. The system error selects the text expected
// at the end of the message.
struct EntryFailureCase {
  const char* name;
  size_t k;  // 1-based catalogue position
  TargetFault fault;
  uint32_t systemError;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it, a failing case would be printed as raw bytes.
void PrintTo(const EntryFailureCase& c, std::ostream* os) { *os << c.name; }

class EntryFailure : public InstallRunTest, public ::testing::WithParamInterface<EntryFailureCase> {};

// For k = 17 the failing entry is PayloadNames[16]: the 16 entries before it must be in place, the
// 29 after it absent, and the bar at 2 × 17 = 34. Nothing is rolled back, and no later stage may
// have left a trace.
TEST_P(EntryFailure, StopsTheRunAtThatEntry) {
  const EntryFailureCase c = GetParam();
  const TextView failing = PayloadNames[c.k - 1];
  AddStandInPayload();
  const Text target = Target(failing);
  // The run has not created its subfolders yet, so the test makes this one in order to plant the
  // earlier file in it.
  ASSERT_TRUE(ForceDirectories(os, installDir + PayloadFolder(failing)));
  ASSERT_TRUE(WriteBytes(os, target, "the earlier file"));
  if (c.fault == TargetFault::HeldOpen) machine_->HoldOpen(target);
  else ASSERT_TRUE(os.SetFileAttributes(target, kFileAttributeReadOnly));

  const std::string message = InstallFailsWith<EFCreateError>();
  EXPECT_EQ(message, "Cannot create file \"" + ToUtf8(os.GetFullPathName(target)) + "\". " +
                         ToUtf8(os.SystemErrorText(c.systemError)));
  // The hold ends before the checks, so that it cannot get in the way of reading the target back.
  machine_->ReleaseFiles();

  for (size_t i = 0; i < PayloadNames.size(); ++i) {
    const TextView entry = PayloadNames[i];
    SCOPED_TRACE(ToUtf8(entry));
    // i counts from 0 and k from 1, hence the + 1. The failing entry matches neither branch,
    // because its target must still hold the earlier file, which is checked after the loop.
    if (i + 1 < c.k) {
      EXPECT_EQ(Read(Target(entry)), StandInContent(entry));
    } else if (i + 1 > c.k) {
      EXPECT_FALSE(FileExists(os, Target(entry)));
    }
  }
  EXPECT_EQ(Read(target), "the earlier file");
  const std::string content = StandInContent(failing);
  const auto record = RecordBytesOf(content);
  // The temporary file holds the record as stored, not the decoded content: decoding happens on
  // the way from there to the target.
  EXPECT_EQ(Read(Temporary(failing)), std::string(record.begin(), record.end()));  // left behind
  EXPECT_EQ(window.ProgressPosition(), static_cast<int>(2 * c.k));
  EXPECT_EQ(Status(), "正在解压缩：" + ToUtf8(PayloadFileName(failing)));
  EXPECT_NE(window.ActivePage(), Page::Over);
  EXPECT_FALSE(ReadValue(os, kProductKey, u"Install_Dir").present);
  EXPECT_FALSE(FileExists(os, os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory) + u"\\青柚百宝.lnk"));
}

// The positions cover both ends of the catalogue and one between them, so the expected bar is 2,
// 34 or 92. At position 46 the loop has no entries after the failing one to check.
INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, EntryFailure,
                         ::testing::Values(EntryFailureCase{"FirstHeldOpen", 1, TargetFault::HeldOpen, kErrorSharingViolation},
                                           EntryFailureCase{"MiddleHeldOpen", 17, TargetFault::HeldOpen, kErrorSharingViolation},
                                           EntryFailureCase{"MiddleReadOnly", 17, TargetFault::ReadOnly, kErrorAccessDenied},
                                           EntryFailureCase{"LastReadOnly", 46, TargetFault::ReadOnly, kErrorAccessDenied}),
                         [](const ::testing::TestParamInfo<EntryFailureCase>& info) { return info.param.name; });

TEST_F(InstallRunTest, AMissingResourceStopsBeforeAnythingIsWrittenForItsEntry) {
  AddStandInPayload(u"Kestuexe");
  EXPECT_EQ(InstallFailsWith<EResNotFound>(), "Resource Kestuexe not found");
  EXPECT_EQ(window.ProgressPosition(), 8);
  EXPECT_EQ(Status(), "正在解压缩：KestuConfig.ini");  // its own captions never came
  // Three entries finished before the missing one, with two passes each. The bar above stands at 8
  // and not 6 because the failing fourth entry is counted as well.
  EXPECT_EQ(pump.captions.size(), 6u);
  EXPECT_EQ(pump.discards, 0);  // no finish page: nothing to protect
  EXPECT_FALSE(FileExists(os, Temporary(u"Kestuexe")));
  EXPECT_FALSE(FileExists(os, Target(u"Kestuexe")));
  EXPECT_TRUE(FileExists(os, Target(u"KestuConfigini")));
}

TEST_F(InstallRunTest, ARecordThatDoesNotDecodeLeavesItsTemporaryFile) {
  AddStandInPayload(u"CPUdll");
  const std::vector<uint8_t> damaged = {5, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A};
  AddRecord(u"CPUdll", damaged);
  EXPECT_EQ(InstallFailsWith<EZDecompressionError>(), "data error");
  EXPECT_EQ(window.ProgressPosition(), 10);
  EXPECT_EQ(Status(), "正在解压缩：CPU.dll");
  EXPECT_EQ(Read(Temporary(u"CPUdll")), std::string(damaged.begin(), damaged.end()));
  EXPECT_FALSE(FileExists(os, Target(u"CPUdll")));
}

TEST_F(InstallRunTest, AnEntryWithoutMemoryForItsRecordFailsWithOutOfMemory) {
  // The run's decode memory has nothing to give: the record in the temporary file finds no
  // buffer to decode into.
  class NoMemory : public RecordMemory {
   public:
    // Signals failure by returning null, not by throwing, so the EOutOfMemory expected below has
    // to be raised by the code that asked for the buffer.
    void* Allocate(size_t) override { return nullptr; }
  };
  AddStandInPayload();
  WindowProgress progress(window, pump, pump);
  InstallContext context{os, progress, window.InstallDir(), tempDir, links.get()};
  // The entry is extracted directly, because that call takes the memory to use. What is needed
  // ahead of the first entry, the subfolders and the bar's maximum, is therefore set up here by
  // hand.
  CreateSubDirs(os, installDir);
  progress.SetBarMaximum(10);
  NoMemory memory;
  try {
    ExtractPayloadEntry(context, u"whatsnewtxt", memory);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfMemory& error) {
    EXPECT_EQ(Text(u"Out of memory"), error.Message());
  }
  EXPECT_EQ(window.ProgressPosition(), 2) << "the failing entry counts too";
  EXPECT_TRUE(FileExists(os, Temporary(u"whatsnewtxt"))) << "left behind, as by any failed decode";
  EXPECT_FALSE(FileExists(os, Target(u"whatsnewtxt")));
}

TEST_F(InstallRunTest, AnEntryHoldsItsDecodedFileAndOnePieceNotItsRecordAgain) {
  // The decode's memory, counted: the record is read from the temporary file in pieces, so an
  // entry holds its decoded file, zlib's state and window and one input piece at most, and
  // with the record in the module the install stays within twice its largest file.
  class CountingMemory : public RecordMemory {
   public:
    void* Allocate(size_t size) override {
      void* block = RecordMemory::Allocate(size);
      if (block == nullptr) return nullptr;
      held_.push_back({block, size});
      inUse_ += size;
      if (inUse_ > peak) peak = inUse_;
      return block;
    }
    void Release(void* block) override {
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first != block) continue;
        inUse_ -= it->second;
        held_.erase(it);
        break;
      }
      RecordMemory::Release(block);
    }
    size_t peak = 0;

   private:
    size_t inUse_ = 0;
    std::vector<std::pair<void*, size_t>> held_;
  };
  // Bytes that do not compress: the record is a little longer than the file.
  std::string file(6u << 20, '\0');
  uint32_t state = 2473;
  for (char& c : file) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  AddStandInPayload(u"Kestuexe");
  const std::vector<uint8_t> record = RecordBytesOf(file);
  ASSERT_GT(record.size(), file.size());
  AddRecord(u"Kestuexe", record);
  WindowProgress progress(window, pump, pump);
  InstallContext context{os, progress, window.InstallDir(), tempDir, links.get()};
  CreateSubDirs(os, installDir);
  progress.SetBarMaximum(10);
  CountingMemory memory;
  ExtractPayloadEntry(context, u"Kestuexe", memory);
  EXPECT_TRUE(Read(Target(u"Kestuexe")) == file);
  EXPECT_GE(memory.peak, file.size());
  EXPECT_LE(memory.peak, file.size() + (256u << 10)) << "no second copy of the record";
}

TEST_F(InstallRunTest, AMissingTemporaryFolderFailsTheFirstEntry) {
  AddStandInPayload();
  // Install reads tempDir when it builds its context, so changing the member now is enough. The
  // folder does not exist, and the expected error shows that the run does not create it.
  tempDir = u"C:\\Users\\User\\AppData\\Local\\Gone";
  EXPECT_EQ(InstallFailsWith<EFCreateError>(), "Cannot create file \"C:\\Users\\User\\AppData\\Local\\Gone\\whatsnew.txt\". " +
                                                   ToUtf8(os.SystemErrorText(kErrorPathNotFound)));
  EXPECT_EQ(window.ProgressPosition(), 2);
  EXPECT_EQ(Status(), "正在抽取：whatsnewtxt.kestu");
  EXPECT_FALSE(FileExists(os, Target(u"whatsnewtxt")));
}

TEST_F(InstallRunTest, ATemporaryFileThatCannotBeWrittenFullyIsAWriteError) {
  AddStandInPayload();
  // Ten bytes are less than the first record needs, so the write breaks off partway. The expected
  // size at the end shows that the ten bytes that fitted stay on disk.
  sim.SetFreeSpace(10);
  EXPECT_EQ(InstallFailsWith<EWriteError>(), "Stream write error");
  sim.ClearFreeSpaceLimit();
  EXPECT_EQ(window.ProgressPosition(), 2);
  EXPECT_EQ(Status(), "正在抽取：whatsnewtxt.kestu");
  EXPECT_EQ(Read(Temporary(u"whatsnewtxt")).size(), 10u);
}

TEST_F(InstallRunTest, AStaleTemporaryFileIsReplaced) {
  AddStandInPayload();
  ASSERT_TRUE(WriteBytes(os, Temporary(u"Kestuexe"), "left over from an earlier run, not a record"));
  Install();
  EXPECT_EQ(Read(Target(u"Kestuexe")), StandInContent(u"Kestuexe"));
  EXPECT_FALSE(FileExists(os, Temporary(u"Kestuexe")));
}

// A temporary file that cannot be removed is never decoded: the record goes only into a file
// this run made itself.
TEST_F(InstallRunTest, ATemporaryFileThatCannotBeRemovedIsNotUsed) {
  for (TargetFault fault : {TargetFault::ReadOnly, TargetFault::HeldOpen}) {
    SCOPED_TRACE(fault == TargetFault::ReadOnly ? "read-only" : "held open");
    // Each fault gets a machine of its own, so that the second round does not meet files left by
    // the first. The fixture's tempDir and Target still apply, since they only supply path texts.
    auto machine = TestMachine::Create();
    WindowsServices& other = machine->Os();
    SimWindows& otherSim = *machine->Sim();
    AddStandInRecords(otherSim);
    const Text planted = tempDir + u"\\Kestu.exe";
    // The zero bytes are built with an explicit count because a string literal starting with one
    // would be taken as empty.
    const std::string foreign = std::string(4, '\0') + "planted by someone else";
    ASSERT_TRUE(WriteBytes(other, planted, foreign));
    if (fault == TargetFault::ReadOnly) ASSERT_TRUE(other.SetFileAttributes(planted, kFileAttributeReadOnly));
    else machine->HoldOpen(planted);

    WindowModel otherWindow;
    otherWindow.SetCaption(ControlId::InstallDir, installDir);
    RecordingPump otherPump(otherWindow);
    WindowProgress otherProgress(otherWindow, otherPump, otherPump);
    InstallContext context{other, otherProgress, otherWindow.InstallDir(), tempDir, nullptr};
    try {
      DoInstall(context);
      ADD_FAILURE() << "the install did not fail";
    } catch (const EFCreateError& error) {
      // rfind with position 0 matches only at the start, so this is a prefix test. The system text
      // after it is left open, as the two faults need not give the same one.
      EXPECT_EQ(ToUtf8(error.Message()).rfind("Cannot create file \"" + ToUtf8(planted) + "\". ", 0), 0u)
          << error.what();
    }
    machine->ReleaseFiles();
    EXPECT_EQ(otherWindow.ProgressPosition(), 8);
    EXPECT_EQ(ReadBytes(other, planted), foreign);
    EXPECT_FALSE(FileExists(other, Target(u"Kestuexe")));
  }
}

TEST_F(FreshInstall, AGroupFolderThatCannotBeMadeEndsTheRunAfterTheDesktopLink) {
  AddStandInPayload();
  const Text programs = os.GetSpecialFolderPath(kCsidlCommonPrograms);
  // A plain file under the group's name keeps the folder from being created, while the desktop
  // link, which needs no group, can still be made first.
  ASSERT_TRUE(WriteBytes(os, programs + u"\\青柚百宝", "a file where the group belongs"));

  try {
    Install();
    ADD_FAILURE() << "the install did not fail";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), kErrorAlreadyExists);
  }
  const std::vector<GoldenLink> expected = GoldenLinks(ToUtf8(installDir));
  // The loop below starts at index 1 and takes the rest as group links, which holds only while the
  // golden table lists the desktop link first.
  ASSERT_TRUE(expected.front().onDesktop);
  EXPECT_TRUE(ReadLink(LinkPath(expected.front())).has_value());
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_FALSE(FileExists(os, LinkPath(expected[i]))) << expected[i].link;
  for (TextView entry : PayloadNames) EXPECT_TRUE(FileExists(os, Target(entry))) << ToUtf8(entry);
  EXPECT_EQ(Status(), "正在创建快捷方式");
  // The 46 entries account for 92, so the run stopped five steps into the closing stages. The
  // placed files and the desktop link stay, but registration has not begun.
  EXPECT_EQ(window.ProgressPosition(), 97);
  EXPECT_FALSE(ReadValue(os, kProductKey, u"Install_Dir").present);
  EXPECT_NE(window.ActivePage(), Page::Over);
}

}  // namespace
}  // namespace kestu
