// Reinstalls over an earlier installation: which settings of the old configuration file and
// which history values of the registry come back, through the whole install run.
#include "tests/host/engine_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "engine/CarryOver.h"
#include "support/Ini.h"
#include "support/Reg.h"
#include "tests/harness/HeadlessSetup.h"


namespace kestu {
namespace {

struct IniValue {
  const char16_t* section;
  const char16_t* key;
  int32_t value;  // as IniReadInteger gives it: -1 for an absent section
};

struct CarryCase {
  const char* name;
  const char* oldConfig;  // null: no configuration file in the install folder
  const char16_t* lastTimeBefore;    // null: the value is absent
  const char16_t* lastUpdateBefore;
  std::vector<IniValue> expected;
  const char* userDefinedDir;
  const char* lastTimeAfter;  // null: still absent
  const char* lastUpdateAfter;
};
// Test lists and failures name the case, not its bytes.
void PrintTo(const CarryCase& c, std::ostream* out) { *out << c.name; }

// The default file's values of every carried key.
const std::vector<IniValue> kDefaults = {
    {u"KestuMain", u"Skin", 0},        {u"KestuMain", u"Alpha", 255},   {u"KestuMain", u"AutoBak", 1},
    {u"KestuMain", u"Close", 1},       {u"KestuMain", u"Check", 1},     {u"KestuMain", u"WorkTip", 1},
    {u"KestuMain", u"First", 1},       {u"KestuMain", u"Sound", 0},     {u"Health", u"UpdateDay", -1},
    {u"KestuClean", u"Mode", 0},       {u"KestuClean", u"ScanReadOnly", 1}, {u"KestuClean", u"DelRecyble", 0},
    {u"KestuSplitter", u"Check", 1},
};

const CarryCase kCases[] = {
    {"only Skin and Alpha in KestuMain", "[KestuMain]\r\nSkin=3\r\nAlpha=200\r\n", nullptr, nullptr,
     {{u"KestuMain", u"Skin", 3},
      {u"KestuMain", u"Alpha", 200},
      {u"KestuMain", u"AutoBak", 1},
      {u"KestuMain", u"Close", 1},
      {u"KestuMain", u"Check", 1},
      {u"KestuMain", u"WorkTip", 1},
      {u"KestuMain", u"First", 1},
      {u"KestuMain", u"Sound", 1},  // missing in the old section: comes back as 1, not the default 0
      {u"Health", u"UpdateDay", -1},
      {u"KestuClean", u"Mode", 0},
      {u"KestuClean", u"DelRecyble", 0},
      {u"KestuSplitter", u"Check", 1}},
     "", "", ""},
    {"Alpha -1 is not carried", "[KestuMain]\r\nSkin=2\r\nAlpha=-1\r\nSound=0\r\n", nullptr, nullptr,
     {{u"KestuMain", u"Skin", 2}, {u"KestuMain", u"Alpha", 255}, {u"KestuMain", u"Sound", 0}}, "", "", ""},
    {"Health with one key", "[Health]\r\nUpdateDay=7\r\n", nullptr, nullptr,
     {{u"Health", u"UpdateDay", 7},
      {u"Health", u"ProcessNum", 1},
      {u"Health", u"StartRun", 1},
      {u"Health", u"SpoorDay", 1},
      {u"KestuMain", u"Skin", 0},
      {u"KestuMain", u"Sound", 0}},
     "", "", ""},
    {"UserDefinedDir path", "[KestuClean]\r\nMode=2\r\nUserDefinedDir=D:\\Junk Files\\\r\n", nullptr, nullptr,
     {{u"KestuClean", u"Mode", 2}, {u"KestuClean", u"ScanReadOnly", 1}, {u"KestuClean", u"DelRecyble", 1}},
     "D:\\Junk Files\\", "", ""},
    {"Check carried twice", "[KestuMain]\r\nCheck=0\r\n[KestuSplitter]\r\nCheck=5\r\n", nullptr, nullptr,
     {{u"KestuMain", u"Check", 0}, {u"KestuSplitter", u"Check", 5}, {u"KestuMain", u"Skin", 1}}, "", "", ""},
    {"registry values carried with the file", "[KestuMain]\r\nSkin=1\r\n", u"2010-11-30 08:15", u"1.2.2.1100",
     {{u"KestuMain", u"Skin", 1}}, "", "2010-11-30 08:15", "1.2.2.1100"},
    {"one registry value present", "[KestuMain]\r\nSkin=1\r\n", u"2010-11-30 08:15", nullptr,
     {{u"KestuMain", u"Skin", 1}}, "", "2010-11-30 08:15", ""},
    {"no file, registry values present", nullptr, u"2010-11-30 08:15", u"1.2.2.1100", kDefaults, "",
     "2010-11-30 08:15", "1.2.2.1100"},
    {"nothing earlier", nullptr, nullptr, nullptr, kDefaults, "", "这是您第一次使用", "您还没有升级"},
};

class CarryOver : public InstallRunTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(CarryOver, BringsBackWhatTheOldInstallationHeld) {
  const CarryCase& c = GetParam();
  AddStandInPayload();
  const Text config = installDir + u"\\KestuConfig.ini";
  if (c.oldConfig) {
    ASSERT_TRUE(ForceDirectories(os, installDir));
    ASSERT_TRUE(WriteBytes(os, config, c.oldConfig));
  }
  if (c.lastTimeBefore) RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", c.lastTimeBefore);
  if (c.lastUpdateBefore)
    RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastUpdate", c.lastUpdateBefore);

  Install();

  for (const IniValue& v : c.expected)
    EXPECT_EQ(IniReadInteger(os, config, v.section, v.key), v.value) << ToUtf8(v.section) << "." << ToUtf8(v.key);
  EXPECT_EQ(ToUtf8(IniReadString(os, config, u"KestuClean", u"UserDefinedDir")), c.userDefinedDir);
  // Sections that are never carried keep the new file's values.
  EXPECT_EQ(IniReadInteger(os, config, u"JunkFile", u"*.bak"), 0);
  EXPECT_EQ(ToUtf8(IniReadString(os, config, u"KestuUpdate", u"DownUrl1")),
            "http://www.muzhou.example/download/kestu/update/");
  if (!c.oldConfig) {
    EXPECT_EQ(Read(config), DefaultConfigFile());  // nothing written back
  }

  const StoredValue lastTime = ReadValue(os, kSettingsKey, u"LastTime");
  const StoredValue lastUpdate = ReadValue(os, kSettingsKey, u"LastUpdate");
  EXPECT_TRUE(lastTime.present);
  EXPECT_TRUE(lastUpdate.present);
  EXPECT_EQ(lastTime.text, c.lastTimeAfter);
  EXPECT_EQ(lastUpdate.text, c.lastUpdateAfter);
  EXPECT_EQ(window.ProgressPosition(), 112);
}

INSTANTIATE_TEST_SUITE_P(Reinstall, CarryOver, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CarryCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The capture itself: what is read, and that reading never makes the registry key.
TEST_F(InstallRunTest, CaptureReadsNothingWithoutTheFileAndCreatesNoKey) {
  WindowProgress progress(window, pump, pump);
  const SettingsSnapshot snapshot = CaptureSettings(os, installDir, progress);
  EXPECT_EQ(snapshot.ConfigExisted, 0);
  for (int32_t value : snapshot.IniValues) EXPECT_EQ(value, -1);
  EXPECT_TRUE(snapshot.UserDefinedDir.empty());
  EXPECT_TRUE(snapshot.LastTime.empty());
  KeyHandle key = 0;
  EXPECT_NE(os.RegOpenKey(RegRoot::LocalMachine, Text(kSettingsKey), &key), kErrorSuccess);

  RestoreSettings(os, installDir, snapshot, progress);  // writes nothing at all
  EXPECT_FALSE(FileExists(os, installDir + u"\\KestuConfig.ini"));
  EXPECT_NE(os.RegOpenKey(RegRoot::LocalMachine, Text(kSettingsKey), &key), kErrorSuccess);
}

TEST_F(InstallRunTest, CaptureMarksTheFileAndTakesEveryRowInOrder) {
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));  // made by the run's first stage
  std::string old = "[KestuMain]\r\n";
  for (int i = 0; i < 8; ++i) old += ToUtf8(CarriedKeys[i].key) + "=" + std::to_string(10 + i) + "\r\n";
  old += "[KestuClean]\r\nDelRecyble=30\r\nUserDefinedDir=C:\\x\r\n[KestuSplitter]\r\nCheck=40\r\n";
  ASSERT_TRUE(WriteBytes(os, installDir + u"\\KestuConfig.ini", old));

  WindowProgress progress(window, pump, pump);
  const SettingsSnapshot snapshot = CaptureSettings(os, installDir, progress);
  EXPECT_EQ(snapshot.ConfigExisted, 100);
  const std::array<int32_t, 20> expected = {10, 11, 12, 13, 14, 15, 16, 17, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 30, 40};
  EXPECT_EQ(snapshot.IniValues, expected);
  EXPECT_EQ(ToUtf8(snapshot.UserDefinedDir), "C:\\x");
}

// A history value of another type is no dead end: it counts as absent and is rewritten as text.
struct WrongKindCase {
  const char* name;
  const char16_t* value;  // the value of the other type
  uint32_t type;
  std::string data;
  bool withConfig;
  const char* lastTimeAfter;
  const char* lastUpdateAfter;
};
void PrintTo(const WrongKindCase& c, std::ostream* out) { *out << c.name; }

const WrongKindCase kWrongKindCases[] = {
    {"LastTimeDwordWithConfig", u"LastTime", kRegDword, std::string("\x07\0\0\0", 4), true, "", "2010-11-28"},
    {"LastTimeDwordWithoutConfig", u"LastTime", kRegDword, std::string("\x07\0\0\0", 4), false, "这是您第一次使用",
     "2010-11-28"},
    {"LastUpdateBinaryWithConfig", u"LastUpdate", kRegBinary, std::string("\x01\x02\x03", 3), true,
     "2010-12-01 20:15", ""},
    {"LastUpdateBinaryWithoutConfig", u"LastUpdate", kRegBinary, std::string("\x01\x02\x03", 3), false,
     "2010-12-01 20:15", "您还没有升级"},
    {"EmptyBinaryWithoutConfig", u"LastUpdate", kRegBinary, std::string(), false, "2010-12-01 20:15", "您还没有升级"},
};

class WrongKind : public InstallRunTest, public ::testing::WithParamInterface<WrongKindCase> {};

TEST_P(WrongKind, TheRunCompletesAndLeavesBothValuesAsText) {
  const WrongKindCase& c = GetParam();
  AddStandInPayload();
  const Text config = installDir + u"\\KestuConfig.ini";
  if (c.withConfig) {
    ASSERT_TRUE(ForceDirectories(os, installDir));
    ASSERT_TRUE(WriteBytes(os, config, "[KestuMain]\r\nSkin=4\r\n"));
  }
  RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", u"2010-12-01 20:15");
  RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastUpdate", u"2010-11-28");
  KeyHandle key = 0;
  ASSERT_EQ(os.RegCreateKey(RegRoot::LocalMachine, Text(kSettingsKey), &key), kErrorSuccess);
  ASSERT_EQ(os.RegSetValue(key, c.value, c.type, reinterpret_cast<const uint8_t*>(c.data.data()),
                           static_cast<uint32_t>(c.data.size())),
            kErrorSuccess);
  os.RegCloseKey(key);

  Install();

  EXPECT_EQ(window.ActivePage(), Page::Over);
  EXPECT_EQ(window.ProgressPosition(), 112);
  const StoredValue lastTime = ReadValue(os, kSettingsKey, u"LastTime");
  const StoredValue lastUpdate = ReadValue(os, kSettingsKey, u"LastUpdate");
  EXPECT_EQ(lastTime.type, kRegSz);
  EXPECT_EQ(lastUpdate.type, kRegSz);
  EXPECT_EQ(lastTime.text, c.lastTimeAfter);
  EXPECT_EQ(lastUpdate.text, c.lastUpdateAfter);
  EXPECT_EQ(IniReadInteger(os, config, u"KestuMain", u"Skin"), c.withConfig ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P(HistoryValues, WrongKind, ::testing::ValuesIn(kWrongKindCases),
                         [](const ::testing::TestParamInfo<WrongKindCase>& info) { return info.param.name; });

// --- The old file kept aside in \Backup until its settings are written back.

// A kept copy as setup writes it: the bytes, then the closing section with their count and
// CRC-32.
std::string KeptCopyOf(const std::string& bytes) {
  char closing[80];
  std::snprintf(closing, sizeof closing, "\r\n[KestuSetupKept]\r\nBytes=%010zu\r\nCRC32=%08lX\r\n", bytes.size(),
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return bytes + closing;
}

constexpr char kEarlierConfig[] =
    "[KestuMain]\r\nSkin=3\r\nAlpha=200\r\nSound=1\r\n[Health]\r\nUpdateDay=7\r\n"
    "[KestuClean]\r\nMode=2\r\nUserDefinedDir=D:\\Junk Files\r\n[KestuSplitter]\r\nCheck=0\r\n";

// The first message pass after the payload's configuration file (entry 3) replaced the live one.
constexpr int kPassAfterConfigEntry = 7;

class KeptAside : public InstallRunTest {
 protected:
  Text Config() const { return installDir + u"\\KestuConfig.ini"; }
  Text Kept() const { return installDir + u"\\Backup\\KestuConfig.kept.ini"; }
  Text Keeping() const { return installDir + u"\\Backup\\KestuConfig.kept.tmp"; }
  Text SetAsideName(int n = 1) const {
    return installDir + u"\\Backup\\KestuConfig.kept.damaged" + (n == 1 ? Text() : u"." + IntToText(n));
  }

  void MakeEarlierInstall() {
    AddStandInPayload();
    ASSERT_TRUE(ForceDirectories(os, installDir));
    ASSERT_TRUE(WriteBytes(os, Config(), kEarlierConfig));
    RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastTime", u"2010-12-01 20:15");
    RegWriteString(os, RegRoot::LocalMachine, Text(kSettingsKey), true, u"LastUpdate", u"2010-11-28");
  }

  // The earlier settings, as the new file and the registry must hold them.
  void ExpectEarlierSettings() {
    const struct {
      const char16_t* section;
      const char16_t* key;
      int32_t value;
    } expected[] = {
        {u"KestuMain", u"Skin", 3},      {u"KestuMain", u"Alpha", 200},  {u"KestuMain", u"Sound", 1},
        {u"KestuMain", u"AutoBak", 1},   {u"Health", u"UpdateDay", 7},   {u"Health", u"SpoorDay", 1},
        {u"KestuClean", u"Mode", 2},     {u"KestuClean", u"DelWay", 1},  {u"KestuSplitter", u"Check", 0},
    };
    for (const auto& v : expected)
      EXPECT_EQ(IniReadInteger(os, Config(), v.section, v.key), v.value) << ToUtf8(v.section) << "." << ToUtf8(v.key);
    EXPECT_EQ(ToUtf8(IniReadString(os, Config(), u"KestuClean", u"UserDefinedDir")), "D:\\Junk Files");
    EXPECT_EQ(ReadValue(os, kSettingsKey, u"LastTime").text, "2010-12-01 20:15");
    EXPECT_EQ(ReadValue(os, kSettingsKey, u"LastUpdate").text, "2010-11-28");
  }

  // What a complete run leaves: the empty \Backup.
  void ExpectEmptyBackup() { EXPECT_EQ(BackupNames(), std::vector<std::string>{}); }

  // The names in \Backup, sorted.
  std::vector<std::string> BackupNames() {
    const std::string backup = sim.HostPath(installDir + u"\\Backup");
    EXPECT_TRUE(std::filesystem::is_directory(backup));
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(backup)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(backup)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Another run on the same machine, with a window of its own; its information boxes are
  // added to `notices`.
  void InstallAgain(std::vector<std::string>* notices = nullptr) {
    WindowModel again;
    again.SetCaption(ControlId::InstallDir, installDir);
    RecordingPump againPump(again);
    WindowProgress progress(again, againPump, againPump);
    InstallContext context{os, progress, again.InstallDir(), tempDir, links.get()};
    DoInstall(context);
    EXPECT_EQ(again.ActivePage(), Page::Over);
    if (notices) notices->insert(notices->end(), againPump.notices.begin(), againPump.notices.end());
  }
};

TEST_F(KeptAside, ACompleteRunLeavesAnEmptyBackupFolder) {
  MakeEarlierInstall();
  Install();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

// Causes that end a reinstall after the old file was replaced, each undone before the next run.
enum class Cause { ProductRunning, FolderPlantedInTemp, FullDisk, WriteBackRefused };

struct Interruption {
  const char* name;
  Cause cause;
};
void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

class Interrupted : public KeptAside, public ::testing::WithParamInterface<Interruption> {
 protected:
  void Start(Cause cause) {
    switch (cause) {
      case Cause::ProductRunning:
        ASSERT_TRUE(WriteBytes(os, installDir + u"\\Kestu.exe", "the running product"));
        ASSERT_TRUE(sim.HoldOpen(installDir + u"\\Kestu.exe"));
        break;
      case Cause::FolderPlantedInTemp:
        ASSERT_TRUE(os.CreateDirectory(tempDir + u"\\CPU.dll"));
        break;
      case Cause::FullDisk:  // from the 4th entry on
        pump.onPass = [this](int pass) {
          if (pass == 7) sim.SetFreeSpace(10);
        };
        break;
      case Cause::WriteBackRefused:  // the new file turns read-only before the restore
        pump.onPass = [this](int pass) {
          if (pass == 7) {
            ASSERT_TRUE(os.SetFileAttributes(Config(), kFileAttributeReadOnly));
          }
        };
        break;
    }
  }
  void Undo(Cause cause) {
    pump.onPass = nullptr;
    switch (cause) {
      case Cause::ProductRunning: sim.ReleaseAll(); break;
      case Cause::FolderPlantedInTemp: ASSERT_TRUE(os.RemoveDirectory(tempDir + u"\\CPU.dll")); break;
      case Cause::FullDisk: sim.ClearFreeSpaceLimit(); break;
      case Cause::WriteBackRefused: ASSERT_TRUE(os.SetFileAttributes(Config(), kFileAttributeNormal)); break;
    }
  }
};

TEST_P(Interrupted, TheNextRunBringsTheEarlierSettingsBack) {
  MakeEarlierInstall();
  Start(GetParam().cause);
  EXPECT_THROW(Install(), KestuError);
  EXPECT_EQ(Read(Config()), DefaultConfigFile()) << "the run was meant to end after the old file was replaced";
  EXPECT_EQ(Read(Kept()), KeptCopyOf(kEarlierConfig));

  Undo(GetParam().cause);
  WindowModel second;
  second.SetCaption(ControlId::InstallDir, installDir);
  WindowProgress secondProgress(second, pump, pump);
  InstallContext context{os, secondProgress, second.InstallDir(), tempDir, links.get()};
  DoInstall(context);
  EXPECT_EQ(second.ActivePage(), Page::Over);
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

const Interruption kInterruptions[] = {
    {"TheProductRunning", Cause::ProductRunning},
    {"AFolderPlantedInTemp", Cause::FolderPlantedInTemp},
    {"AFullDisk", Cause::FullDisk},
    {"AWriteBackRefused", Cause::WriteBackRefused},
};

INSTANTIATE_TEST_SUITE_P(Causes, Interrupted, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.name; });

TEST_F(KeptAside, AKeptCopyIsNeverReplacedByTheCurrentFile) {
  MakeEarlierInstall();
  // An earlier run ended after the old file was replaced: the default file stands, the kept
  // copy holds the settings.
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  ASSERT_TRUE(WriteBytes(os, Kept(), KeptCopyOf(kEarlierConfig)));
  ASSERT_TRUE(WriteBytes(os, Config(), DefaultConfigFile()));
  pump.onPass = [&](int pass) {
    if (pass == 1) {
      EXPECT_EQ(Read(Kept()), KeptCopyOf(kEarlierConfig));
    }
  };
  Install();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

TEST_F(KeptAside, ALeftoverTemporaryIsOverwritten) {
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  ASSERT_TRUE(WriteBytes(os, Keeping(), "[KestuMain]\r\nSkin=9\r\n and a much longer leftover of an ended run"));
  pump.onPass = [&](int pass) {
    if (pass == kPassAfterConfigEntry) {
      EXPECT_EQ(Read(Kept()), KeptCopyOf(kEarlierConfig));
      EXPECT_FALSE(FileExists(os, Keeping()));
    }
  };
  Install();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

// The old file is kept aside just before its entry replaces it: one that cannot be read then
// ends the run there, the file as it was and no kept copy.
TEST_F(KeptAside, AnOldFileThatCannotBeKeptEndsTheRunBeforeItIsReplaced) {
  MakeEarlierInstall();
  pump.onPass = [&](int pass) {
    if (pass == 5) {
      ASSERT_TRUE(sim.HoldOpen(Config()));
    }
  };
  EXPECT_EQ(InstallFailsWith<EFOpenError>(),
            "Cannot open file \"" + ToUtf8(Config()) +
                "\". The process cannot access the file because it is being used by another process.");
  EXPECT_TRUE(FileExists(os, Target(u"KestuVersionini")));
  EXPECT_EQ(window.ProgressPosition(), 6);
  sim.ReleaseAll();
  EXPECT_EQ(Read(Config()), kEarlierConfig);
  EXPECT_FALSE(FileExists(os, Kept()));
  InstallAgain();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

TEST_F(InstallRunTest, AConfigurationFileThatCannotBeWrittenBackEndsTheRunAfterThePayload) {
  AddStandInPayload();
  ASSERT_TRUE(ForceDirectories(os, installDir));
  ASSERT_TRUE(WriteBytes(os, installDir + u"\\KestuConfig.ini", "[KestuMain]\r\nSkin=3\r\n"));
  // The new file arrives read-only: the payload's file replaces the old one, the restore cannot write.
  pump.onPass = [&](int pass) {
    if (pass == 7) {
      ASSERT_TRUE(os.SetFileAttributes(installDir + u"\\KestuConfig.ini", kFileAttributeReadOnly));
    }
  };
  EXPECT_EQ(InstallFailsWith<EIniFileException>(), "Unable to write to " + ToUtf8(installDir) + "\\KestuConfig.ini");
  EXPECT_EQ(window.ProgressPosition(), 92);
  EXPECT_TRUE(FileExists(os, Target(u"Toolshtm")));
}

// --- Which file the settings come from when an earlier run left a kept copy.

// The user's newest settings win after a run that failed before the payload replaced the old
// file: that run leaves the old file as it was and no kept copy, and the user changes it.
TEST_F(KeptAside, AFailureBeforeTheFileIsReplacedLeavesNoKeptCopy) {
  MakeEarlierInstall();
  ASSERT_TRUE(WriteBytes(os, Target(u"whatsnewtxt"), "the earlier whatsnew"));
  ASSERT_TRUE(os.SetFileAttributes(Target(u"whatsnewtxt"), kFileAttributeReadOnly));
  EXPECT_THROW(Install(), EFCreateError);
  EXPECT_FALSE(FileExists(os, Kept()));
  EXPECT_EQ(Read(Config()), kEarlierConfig);

  ASSERT_TRUE(os.SetFileAttributes(Target(u"whatsnewtxt"), kFileAttributeNormal));
  IniWriteInteger(os, Config(), u"KestuMain", u"Skin", 7);
  std::vector<std::string> notices;
  InstallAgain(&notices);
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuMain", u"Skin"), 7);
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuMain", u"Alpha"), 200);
  EXPECT_EQ(notices, std::vector<std::string>{});
  ExpectEmptyBackup();
}

enum class KeptForm { Bytes, Folder };
enum class LiveForm { Earlier, Default, DefaultCutShort, Missing };
enum class Told { Nothing, SetAside };

struct KeptCopyCase {
  const char* name;
  KeptForm form;
  std::string keptBytes;  // for KeptForm::Bytes
  bool readOnly;
  LiveForm live;
  const char* skinAfter;  // [KestuMain] Skin of the new file, as text
  Told told;
  std::vector<std::string> backupAfter;  // names left in \Backup
};
void PrintTo(const KeptCopyCase& c, std::ostream* out) { *out << c.name; }

const std::string kStaleConfig = "[KestuMain]\r\nSkin=9\r\nAlpha=100\r\n";

std::string CutShort(std::string bytes, size_t by) { return bytes.substr(0, bytes.size() - by); }
std::string OneByteChanged(std::string bytes) {
  bytes[18] = '8';  // Skin=9 becomes Skin=8: the count fits, the CRC-32 does not
  return bytes;
}

const KeptCopyCase kKeptCopyCases[] = {
    {"Empty", KeptForm::Bytes, "", false, LiveForm::Earlier, "3", Told::SetAside, {"KestuConfig.kept.damaged"}},
    {"RandomBytes", KeptForm::Bytes, std::string("\x8f\x00\xd3\x11\xfe\xff\x02[KestuMain]\x7f", 18), false,
     LiveForm::Earlier, "3", Told::SetAside, {"KestuConfig.kept.damaged"}},
    {"AnotherProgramsIniWithoutTheClosingSection", KeptForm::Bytes, kStaleConfig, false, LiveForm::Default, "0",
     Told::SetAside, {"KestuConfig.kept.damaged"}},
    {"BytesMissingBeforeTheClosingSection", KeptForm::Bytes, KeptCopyOf(kStaleConfig).substr(10), false, LiveForm::Earlier, "3",
     Told::SetAside, {"KestuConfig.kept.damaged"}},
    {"CutShortInTheClosingSection", KeptForm::Bytes, CutShort(KeptCopyOf(kStaleConfig), 3), false, LiveForm::Default,
     "0", Told::SetAside, {"KestuConfig.kept.damaged"}},
    {"OneCopiedByteChanged", KeptForm::Bytes, OneByteChanged(KeptCopyOf(kStaleConfig)), false, LiveForm::Earlier, "3",
     Told::SetAside, {"KestuConfig.kept.damaged"}},
    {"AFolder", KeptForm::Folder, "", false, LiveForm::Earlier, "3", Told::SetAside, {"KestuConfig.kept.damaged"}},
    // A whole kept copy holds the user's settings whatever the live file holds.
    {"WholeBesideAnotherFile", KeptForm::Bytes, KeptCopyOf(kStaleConfig), false, LiveForm::Earlier, "9", Told::Nothing, {}},
    {"WholeReadOnlyBesideAnotherFile", KeptForm::Bytes, KeptCopyOf(kStaleConfig), true, LiveForm::Earlier, "9",
     Told::Nothing, {}},
    {"WholeReadOnlyOverTheDefault", KeptForm::Bytes, KeptCopyOf(kStaleConfig), true, LiveForm::Default, "9",
     Told::Nothing, {}},
    {"WholeOverADefaultCutShort", KeptForm::Bytes, KeptCopyOf(kStaleConfig), false, LiveForm::DefaultCutShort, "9",
     Told::Nothing, {}},
    {"WholeWithoutTheFile", KeptForm::Bytes, KeptCopyOf(kStaleConfig), false, LiveForm::Missing, "9", Told::Nothing,
     {}},
    {"EmptyWithoutTheFile", KeptForm::Bytes, "", false, LiveForm::Missing, "0", Told::SetAside,
     {"KestuConfig.kept.damaged"}},
};

class KeptCopyFound : public KeptAside, public ::testing::WithParamInterface<KeptCopyCase> {};

TEST_P(KeptCopyFound, TheNewestSettingsWinAndWhatIsNotOursIsSetAside) {
  const KeptCopyCase& c = GetParam();
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  switch (c.live) {
    case LiveForm::Earlier: break;
    case LiveForm::Default: ASSERT_TRUE(WriteBytes(os, Config(), DefaultConfigFile())); break;
    case LiveForm::DefaultCutShort: ASSERT_TRUE(WriteBytes(os, Config(), DefaultConfigFile().substr(0, 40))); break;
    case LiveForm::Missing: ASSERT_TRUE(os.DeleteFile(Config())); break;
  }
  if (c.form == KeptForm::Folder) {
    ASSERT_TRUE(os.CreateDirectory(Kept()));
    ASSERT_TRUE(WriteBytes(os, Kept() + u"\\inside.txt", "x"));
  } else {
    ASSERT_TRUE(WriteBytes(os, Kept(), c.keptBytes));
  }
  if (c.readOnly) {
    ASSERT_TRUE(os.SetFileAttributes(Kept(), kFileAttributeReadOnly));
  }
  Install();
  EXPECT_EQ(window.ActivePage(), Page::Over);
  EXPECT_EQ(ToUtf8(IniReadString(os, Config(), u"KestuMain", u"Skin")), c.skinAfter);
  EXPECT_FALSE(FileExists(os, Keeping()));
  switch (c.told) {
    case Told::Nothing: EXPECT_EQ(pump.notices, std::vector<std::string>{}); break;
    case Told::SetAside:
      ASSERT_EQ(pump.notices.size(), 1u);
      EXPECT_NE(pump.notices[0].find("“" + ToUtf8(Kept()) + "”不完整，已改名为“" + ToUtf8(SetAsideName()) + "”"),
                std::string::npos)
          << pump.notices[0];
      if (c.form == KeptForm::Bytes) {
        EXPECT_EQ(Read(SetAsideName()), c.keptBytes);
      }
      if (c.form == KeptForm::Folder) {
        EXPECT_EQ(Read(SetAsideName() + u"\\inside.txt"), "x");
      }
      break;
  }
  EXPECT_EQ(BackupNames(), c.backupAfter);
}

INSTANTIATE_TEST_SUITE_P(Forms, KeptCopyFound, ::testing::ValuesIn(kKeptCopyCases),
                         [](const ::testing::TestParamInfo<KeptCopyCase>& info) { return info.param.name; });

// A kept copy that cannot be looked at now is neither trusted nor set aside: the run ends before
// anything changed, and once the other program lets go, the next run carries the settings.
TEST_F(KeptAside, AKeptCopyHeldOpenEndsTheRunBeforeAnythingChanges) {
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  ASSERT_TRUE(WriteBytes(os, Config(), DefaultConfigFile()));  // an earlier run got past the default
  ASSERT_TRUE(WriteBytes(os, Kept(), KeptCopyOf(kEarlierConfig)));
  ASSERT_TRUE(sim.HoldOpen(Kept()));
  try {
    Install();
    ADD_FAILURE() << "the run went on without looking at the kept copy";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Cannot open file \"" + ToUtf8(Kept()) +
                                       "\". The process cannot access the file because it is being used by another process.");
  }
  sim.ReleaseAll();
  EXPECT_EQ(Read(Kept()), KeptCopyOf(kEarlierConfig));
  EXPECT_EQ(Read(Config()), DefaultConfigFile());
  EXPECT_EQ(BackupNames(), std::vector<std::string>{"KestuConfig.kept.ini"});

  InstallAgain();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

// What a run ended while keeping the old file aside left in \Backup, as plain, read-only or
// folder: a complete run goes past it and leaves \Backup empty, with the settings carried. A
// file of a name setup does not use (an earlier restore's scratch name) is passed over and stays.
struct LeftoverCase {
  const char* name;
  const char16_t* leftover;  // under \Backup
  bool readOnly;
  bool folder;
  bool liveThere;
  bool ours = true;
};
void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

const LeftoverCase kLeftoverCases[] = {
    {"KeepingCopy", u"KestuConfig.kept.tmp", false, false, true},
    {"KeepingCopyReadOnly", u"KestuConfig.kept.tmp", true, false, true},
    {"KeepingCopyAnEmptyFolder", u"KestuConfig.kept.tmp", false, true, true},
    {"KeepingCopyWithoutTheFile", u"KestuConfig.kept.tmp", false, false, false},
    {"KeepingCopyReadOnlyWithoutTheFile", u"KestuConfig.kept.tmp", true, false, false},
    {"RestoreScratch", u"KestuConfig.restore.tmp", false, false, true, false},
    {"RestoreScratchReadOnly", u"KestuConfig.restore.tmp", true, false, true, false},
};

class LeftoverFound : public KeptAside, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverFound, ACompleteRunGoesPastItAndRemovesIt) {
  const LeftoverCase& c = GetParam();
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  const Text leftover = installDir + u"\\Backup\\" + c.leftover;
  if (c.folder) {
    ASSERT_TRUE(os.CreateDirectory(leftover));
  } else {
    ASSERT_TRUE(WriteBytes(os, leftover, "[KestuMain]\r\nSkin=6\r\n"));
  }
  if (c.readOnly) {
    ASSERT_TRUE(os.SetFileAttributes(leftover, kFileAttributeReadOnly));
  }
  if (!c.liveThere) {
    // The run that left it had placed the default; the user's settings wait in the kept copy.
    ASSERT_TRUE(WriteBytes(os, Kept(), KeptCopyOf(kEarlierConfig)));
    ASSERT_TRUE(os.DeleteFile(Config()));
  }
  Install();
  EXPECT_EQ(window.ActivePage(), Page::Over);
  ExpectEarlierSettings();
  EXPECT_EQ(pump.notices, std::vector<std::string>{});
  if (c.ours) {
    ExpectEmptyBackup();
  } else {
    EXPECT_EQ(BackupNames(), std::vector<std::string>{ToUtf8(c.leftover)});
    EXPECT_EQ(Read(leftover), "[KestuMain]\r\nSkin=6\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverFound, ::testing::ValuesIn(kLeftoverCases),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

// One set-aside name: a copy set aside replaces what an earlier run set aside there (read-only
// or not), so that none pile up; names of other forms are not setup's and stay.
TEST_F(KeptAside, ACopySetAsideReplacesTheOneSetAsideBefore) {
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  ASSERT_TRUE(WriteBytes(os, SetAsideName(), "set aside by an earlier run"));
  ASSERT_TRUE(os.SetFileAttributes(SetAsideName(), kFileAttributeReadOnly));
  ASSERT_TRUE(WriteBytes(os, SetAsideName(2), "set aside by an older setup"));
  ASSERT_TRUE(WriteBytes(os, Kept(), "not ours"));
  Install();
  EXPECT_EQ(Read(SetAsideName()), "not ours");
  EXPECT_EQ(Read(SetAsideName(2)), "set aside by an older setup");
  ExpectEarlierSettings();
  ASSERT_EQ(pump.notices.size(), 1u);
  EXPECT_NE(pump.notices[0].find(ToUtf8(SetAsideName())), std::string::npos);
  EXPECT_EQ(BackupNames(), (std::vector<std::string>{"KestuConfig.kept.damaged", "KestuConfig.kept.damaged.2"}));
}

// A folder set aside before, with a file in it, cannot be replaced: the damaged copy, a file,
// is removed instead, told once, and the next run goes through without a word.
TEST_F(KeptAside, ADamagedCopyGoesWhenTheSetAsideNameIsTaken) {
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, SetAsideName()));
  ASSERT_TRUE(WriteBytes(os, SetAsideName() + u"\\inside.txt", "x"));
  ASSERT_TRUE(WriteBytes(os, Kept(), "not ours"));
  Install();
  ExpectEarlierSettings();
  ASSERT_EQ(pump.notices.size(), 1u);
  EXPECT_NE(pump.notices[0].find("“" + ToUtf8(Kept()) + "”不完整，已删除。"), std::string::npos) << pump.notices[0];
  EXPECT_EQ(BackupNames(), std::vector<std::string>{"KestuConfig.kept.damaged"});

  std::vector<std::string> notices;
  InstallAgain(&notices);
  ExpectEarlierSettings();
  EXPECT_EQ(notices, std::vector<std::string>{});
}

// A read-only kept copy once stood forever (its removal failed unseen); now it goes when used,
// and the user's later settings win.
TEST_F(KeptAside, AReadOnlyKeptCopyIsUsedOnceAndGoes) {
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  ASSERT_TRUE(WriteBytes(os, Config(), DefaultConfigFile()));
  ASSERT_TRUE(WriteBytes(os, Kept(), KeptCopyOf(kEarlierConfig)));
  ASSERT_TRUE(os.SetFileAttributes(Kept(), kFileAttributeReadOnly));
  Install();
  ExpectEarlierSettings();
  ExpectEmptyBackup();

  IniWriteInteger(os, Config(), u"KestuMain", u"Skin", 5);
  InstallAgain();
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuMain", u"Skin"), 5);
  ExpectEmptyBackup();
}

// A file named Backup where the folder should be: no dead end, the settings are read from the
// file itself and written back in place, run after run.
TEST_F(KeptAside, AFileNamedBackupReadsTheSettingsStraightFromTheFile) {
  MakeEarlierInstall();
  ASSERT_TRUE(WriteBytes(os, installDir + u"\\Backup", "a file, not a folder"));
  Install();
  EXPECT_EQ(window.ActivePage(), Page::Over);
  EXPECT_EQ(window.ProgressPosition(), 112);
  ExpectEarlierSettings();
  EXPECT_EQ(pump.notices, std::vector<std::string>{});

  IniWriteInteger(os, Config(), u"KestuMain", u"Skin", 6);
  InstallAgain();
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuMain", u"Skin"), 6);
  EXPECT_EQ(IniReadInteger(os, Config(), u"Health", u"UpdateDay"), 7);
  EXPECT_EQ(Read(installDir + u"\\Backup"), "a file, not a folder");
}

// A full disk while the old file is kept aside ends the run before its entry replaces it,
// naming the file.
TEST_F(KeptAside, AFullDiskWhileKeepingNamesTheFile) {
  MakeEarlierInstall();
  pump.onPass = [&](int pass) {
    if (pass == 6) sim.SetFreeSpace(20);  // entry 3's decode
  };
  EXPECT_EQ(InstallFailsWith<EWriteError>(), "Cannot write to file \"" + ToUtf8(Keeping()) +
                                                  "\". There is not enough space on the disk.");
  EXPECT_EQ(window.ProgressPosition(), 6);
  EXPECT_TRUE(FileExists(os, Target(u"KestuVersionini")));
  EXPECT_FALSE(FileExists(os, Kept()));
  pump.onPass = nullptr;
  sim.ClearFreeSpaceLimit();
  EXPECT_EQ(Read(Config()), kEarlierConfig);
  InstallAgain();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

// The restore writes in place, and the kept copy outlives a restore cut short: whichever of its
// operations fails, the live file is the default one or the restored one, or the kept copy is
// still there, and the next run brings the earlier settings.
// Each case is a fresh machine whose operation `n` after the last entry's caption fails.
class RestoreFaults : public KeptAside {
 protected:
  struct FirstRun {
    bool completed = true;
    bool faultFired = false;
    uint64_t restoredAt = 0;  // operations from the last entry's caption to the end of the restore
  };

  FirstRun RunWithFault(WindowsServices& machineOs, SimWindows& machineSim, uint64_t operation) {
    WindowModel runWindow;
    runWindow.SetCaption(ControlId::InstallDir, installDir);
    // Where the bar stands after the restore, and the machine's operation count when it got there.
    uint64_t restoredAt = 0;
    BarWatch watch([&](int position) {
      if (position == 97 && restoredAt == 0) restoredAt = machineSim.OperationCount();
    });
    runWindow.SetObserver(&watch);
    RecordingPump runPump(runWindow);
    runPump.onPass = [&](int pass) {
      if (pass == 92) {  // the last entry's decode; the restore follows it
        machineSim.ResetOperationCount();
        if (operation) machineSim.SetFaultPlan(operation, kErrorAccessDenied);
      }
    };
    WindowProgress progress(runWindow, runPump, runPump);
    InstallContext context{machineOs, progress, installDir, tempDir, nullptr};
    FirstRun run;
    try {
      DoInstall(context);
    } catch (const KestuError&) {
      run.completed = false;
    }
    run.faultFired = machineSim.FaultFired();
    run.restoredAt = restoredAt;
    machineSim.ClearFaultPlan();
    return run;
  }
};

TEST_F(RestoreFaults, AFailureAnywhereInTheRestoreKeepsTheSettingsForTheNextRun) {
  auto makeMachine = [&](std::unique_ptr<TestMachine>& machine) {
    machine = TestMachine::Create();
    AddStandInRecords(*machine->Sim(), StandInContent, {});
    ASSERT_TRUE(ForceDirectories(machine->Os(), installDir));
    ASSERT_TRUE(WriteBytes(machine->Os(), Config(), kEarlierConfig));
  };
  std::unique_ptr<TestMachine> clean;
  makeMachine(clean);
  const FirstRun reference = RunWithFault(clean->Os(), *clean->Sim(), 0);
  ASSERT_TRUE(reference.completed);
  ASSERT_GT(reference.restoredAt, 25u);

  int failed = 0;
  for (uint64_t operation = 1; operation <= reference.restoredAt; ++operation) {
    std::unique_ptr<TestMachine> machine;
    makeMachine(machine);
    WindowsServices& machineOs = machine->Os();
    const FirstRun first = RunWithFault(machineOs, *machine->Sim(), operation);
    ASSERT_TRUE(first.faultFired) << "operation " << operation;
    if (!first.completed) ++failed;
    const bool defaultOrMissing =
        !FileExists(machineOs, Config()) || ReadBytes(machineOs, Config()) == DefaultConfigFile();
    // [KestuSplitter] Check=0 is the last carried value written back.
    const bool restored = IniReadInteger(machineOs, Config(), u"KestuSplitter", u"Check") == 0;
    EXPECT_TRUE(defaultOrMissing || restored || FileExists(machineOs, Kept()))
        << "operation " << operation << " left a half-restored file without the kept copy";

    EXPECT_TRUE(RunWithFault(machineOs, *machine->Sim(), 0).completed) << "operation " << operation;
    EXPECT_EQ(IniReadInteger(machineOs, Config(), u"KestuMain", u"Skin"), 3) << "operation " << operation;
    EXPECT_EQ(IniReadInteger(machineOs, Config(), u"Health", u"UpdateDay"), 7) << "operation " << operation;
    EXPECT_EQ(ToUtf8(IniReadString(machineOs, Config(), u"KestuClean", u"UserDefinedDir")), "D:\\Junk Files")
        << "operation " << operation;
    EXPECT_FALSE(FileExists(machineOs, Kept())) << "operation " << operation;
  }
  EXPECT_GT(failed, 5) << "the faults were meant to end some restores";
}

// A kept copy that cannot be removed after the restore is told; until it goes it holds the
// settings, and the next run restores them from it again and removes it.
TEST_F(KeptAside, AKeptCopyThatStaysIsTold) {
  MakeEarlierInstall();
  pump.onPass = [&](int pass) {
    if (pass == 92) {
      ASSERT_TRUE(sim.HoldOpen(Kept()));
    }
  };
  Install();
  ExpectEarlierSettings();
  ASSERT_EQ(pump.notices.size(), 1u);
  EXPECT_NE(pump.notices[0].find("“" + ToUtf8(Kept()) + "”无法删除"), std::string::npos) << pump.notices[0];
  sim.ReleaseAll();
  EXPECT_EQ(Read(Kept()), KeptCopyOf(kEarlierConfig));

  IniWriteInteger(os, Config(), u"KestuMain", u"Skin", 4);
  std::vector<std::string> notices;
  InstallAgain(&notices);
  ExpectEarlierSettings();
  EXPECT_EQ(notices, std::vector<std::string>{});
  ExpectEmptyBackup();
}

// A configuration file that begins with a UTF-16LE byte-order mark gets its closing section in
// the same encoding, so the last setting of the file keeps its value.
TEST_F(KeptAside, AUtf16FileIsKeptWhole) {
  MakeEarlierInstall();
  const std::string wide = Utf16LeFile(u"[KestuMain]\r\nSkin=3\r\n[KestuSplitter]\r\nCheck=0");
  ASSERT_TRUE(WriteBytes(os, Config(), wide));
  pump.onPass = [&](int pass) {
    if (pass == kPassAfterConfigEntry) {
      EXPECT_EQ(IniReadInteger(os, Kept(), u"KestuSplitter", u"Check"), 0);
      EXPECT_EQ(Read(Kept()).substr(0, wide.size()), wide);
    }
  };
  Install();
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuMain", u"Skin"), 3);
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuSplitter", u"Check"), 0);
  ExpectEmptyBackup();
}

}  // namespace
}  // namespace kestu

namespace kestu {
namespace {

// --- Run pairs that once lost every setting: an interrupted reinstall (or one that left
// things behind), then another run. After the second run the new file holds all 21 settings of
// the earlier file and the registry its two history values.

class RunPair : public KeptAside {
 protected:
  // kEarlierConfig as a reinstall carries it: keys missing from a section that has keys come
  // back as 1.
  void ExpectAllEarlierSettings(const Text& config) {
    const struct {
      const char16_t* section;
      const char16_t* key;
      int32_t value;
    } expected[] = {
        {u"KestuMain", u"Skin", 3},          {u"KestuMain", u"Alpha", 200},       {u"KestuMain", u"AutoBak", 1},
        {u"KestuMain", u"Close", 1},         {u"KestuMain", u"Check", 1},         {u"KestuMain", u"WorkTip", 1},
        {u"KestuMain", u"First", 1},         {u"KestuMain", u"Sound", 1},         {u"Health", u"UpdateDay", 7},
        {u"Health", u"ProcessNum", 1},       {u"Health", u"StartRun", 1},         {u"Health", u"SpoorDay", 1},
        {u"KestuClean", u"Mode", 2},         {u"KestuClean", u"ScanReadOnly", 1}, {u"KestuClean", u"ScanSys", 1},
        {u"KestuClean", u"ScanHide", 1},     {u"KestuClean", u"DelWay", 1},       {u"KestuClean", u"DelCheck", 1},
        {u"KestuClean", u"DelRecyble", 1},   {u"KestuSplitter", u"Check", 0},
    };
    for (const auto& v : expected)
      EXPECT_EQ(IniReadInteger(os, config, v.section, v.key), v.value) << ToUtf8(v.section) << "." << ToUtf8(v.key);
    EXPECT_EQ(ToUtf8(IniReadString(os, config, u"KestuClean", u"UserDefinedDir")), "D:\\Junk Files");
    EXPECT_EQ(ReadValue(os, kSettingsKey, u"LastTime").text, "2010-12-01 20:15");
    EXPECT_EQ(ReadValue(os, kSettingsKey, u"LastUpdate").text, "2010-11-28");
  }

  // A first install from the earlier file, then a reinstall that stops at Kestu.exe (read-only),
  // after the payload's file replaced the live one; Kestu.exe is writable again afterwards.
  void InterruptedReinstall() {
    MakeEarlierInstall();
    Install();
    ASSERT_TRUE(os.SetFileAttributes(Target(u"Kestuexe"), kFileAttributeReadOnly));
    WindowModel again;
    again.SetCaption(ControlId::InstallDir, installDir);
    RecordingPump againPump(again);
    WindowProgress progress(again, againPump, againPump);
    InstallContext context{os, progress, again.InstallDir(), tempDir, links.get()};
    EXPECT_THROW(DoInstall(context), EFCreateError);
    ASSERT_TRUE(os.SetFileAttributes(Target(u"Kestuexe"), kFileAttributeNormal));
    ASSERT_EQ(Read(Config()), DefaultConfigFile()) << "the reinstall was meant to stop after entry 3";
  }
};

// 1. A newer setup.exe, whose default file differs in one line, after the interrupted reinstall.
TEST_F(RunPair, ANewerSetupAfterAnInterruptedReinstall) {
  InterruptedReinstall();
  std::string newer = DefaultConfigFile();
  const std::string line = "DownUrl1=http://www.muzhou.example/download/kestu/update/";
  ASSERT_NE(newer.find(line), std::string::npos);
  newer.replace(newer.find(line), line.size(), line + "1.2.4/");
  AddRecord(u"KestuConfigini", RecordBytesOf(newer));
  InstallAgain();
  ExpectAllEarlierSettings(Config());
  EXPECT_EQ(ToUtf8(IniReadString(os, Config(), u"KestuUpdate", u"DownUrl1")),
            "http://www.muzhou.example/download/kestu/update/1.2.4/");
  ExpectEmptyBackup();
}

// 2. The product starts in between and rewrites its own file: a default changed, a key added.
TEST_F(RunPair, TheProductRewritingItsFileAfterAnInterruptedReinstall) {
  InterruptedReinstall();
  IniWriteInteger(os, Config(), u"KestuMain", u"First", 0);
  IniWriteString(os, Config(), u"KestuMain", u"LastRunVersion", u"1.2.3.1206");
  InstallAgain();
  ExpectAllEarlierSettings(Config());
  ExpectEmptyBackup();
}

// 3. A restore cut short part-way (the earlier release's scratch name taken by a folder, which
// made it write in place): the first failing write after the second leaves a half-restored file.
TEST_F(RunPair, ARestoreCutShortPartWay) {
  MakeEarlierInstall();
  InstallAgain();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup\\KestuConfig.restore.tmp"));
  ASSERT_TRUE(WriteBytes(os, installDir + u"\\Backup\\KestuConfig.restore.tmp\\inside.txt", "x"));
  // The disk is full from the last entry's decode on: its record file, deleted after it, gives
  // the restore room for UserDefinedDir and the [KestuMain] values, not for all of [Health].
  pump.onPass = [&](int pass) {
    if (pass == 92) sim.SetFreeSpace(0);
  };
  EXPECT_THROW(Install(), EIniFileException);
  pump.onPass = nullptr;
  sim.ClearFreeSpaceLimit();
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuMain", u"Skin"), 3) << "meant to be half-restored";
  EXPECT_EQ(IniReadInteger(os, Config(), u"KestuClean", u"Mode"), 0) << "meant to be half-restored";
  EXPECT_TRUE(FileExists(os, Kept()));

  InstallAgain();
  ExpectAllEarlierSettings(Config());
  EXPECT_EQ(BackupNames(), std::vector<std::string>{"KestuConfig.restore.tmp"});
}

// 4. Many copies an earlier setup set aside (.damaged to .damaged.100), and a damaged kept
// copy in each of two runs: neither run is blocked, each is told once.
TEST_F(RunPair, ManyLeftoversAndADamagedKeptCopy) {
  MakeEarlierInstall();
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));
  for (int n = 1; n <= 100; ++n) ASSERT_TRUE(WriteBytes(os, SetAsideName(n), "set aside " + std::to_string(n)));
  ASSERT_TRUE(WriteBytes(os, Kept(), ""));
  std::vector<std::string> notices;
  InstallAgain(&notices);
  ASSERT_TRUE(WriteBytes(os, Kept(), KeptCopyOf(kEarlierConfig).substr(0, 30)));
  InstallAgain(&notices);
  ExpectAllEarlierSettings(Config());
  ASSERT_EQ(notices.size(), 2u);
  for (const std::string& notice : notices) EXPECT_NE(notice.find("已改名为"), std::string::npos) << notice;
  EXPECT_EQ(Read(SetAsideName()), KeptCopyOf(kEarlierConfig).substr(0, 30));
  EXPECT_EQ(Read(SetAsideName(100)), "set aside 100");
  EXPECT_EQ(BackupNames().size(), 100u);
  EXPECT_FALSE(FileExists(os, Kept()));
}

}  // namespace
}  // namespace kestu
