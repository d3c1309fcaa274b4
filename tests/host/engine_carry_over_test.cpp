// Reinstalls over an earlier installation: which settings of the old configuration file and
// which history values of the registry come back, through the whole install run.
#include "tests/host/engine_fixture.h"

#include "engine/CarryOver.h"
#include "support/Ini.h"
#include "support/Reg.h"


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
  const SettingsSnapshot snapshot = CaptureSettings(os, installDir);
  EXPECT_EQ(snapshot.ConfigExisted, 0);
  for (int32_t value : snapshot.IniValues) EXPECT_EQ(value, -1);
  EXPECT_TRUE(snapshot.UserDefinedDir.empty());
  EXPECT_TRUE(snapshot.LastTime.empty());
  KeyHandle key = 0;
  EXPECT_NE(os.RegOpenKey(RegRoot::LocalMachine, Text(kSettingsKey), &key), kErrorSuccess);

  RestoreSettings(os, installDir, snapshot);  // writes nothing at all
  EXPECT_FALSE(FileExists(os, installDir + u"\\KestuConfig.ini"));
  EXPECT_NE(os.RegOpenKey(RegRoot::LocalMachine, Text(kSettingsKey), &key), kErrorSuccess);
}

TEST_F(InstallRunTest, CaptureMarksTheFileAndTakesEveryRowInOrder) {
  ASSERT_TRUE(ForceDirectories(os, installDir + u"\\Backup"));  // made by the run's first stage
  std::string old = "[KestuMain]\r\n";
  for (int i = 0; i < 8; ++i) old += ToUtf8(CarriedKeys[i].key) + "=" + std::to_string(10 + i) + "\r\n";
  old += "[KestuClean]\r\nDelRecyble=30\r\nUserDefinedDir=C:\\x\r\n[KestuSplitter]\r\nCheck=40\r\n";
  ASSERT_TRUE(WriteBytes(os, installDir + u"\\KestuConfig.ini", old));

  const SettingsSnapshot snapshot = CaptureSettings(os, installDir);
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

constexpr char kEarlierConfig[] =
    "[KestuMain]\r\nSkin=3\r\nAlpha=200\r\nSound=1\r\n[Health]\r\nUpdateDay=7\r\n"
    "[KestuClean]\r\nMode=2\r\nUserDefinedDir=D:\\Junk Files\r\n[KestuSplitter]\r\nCheck=0\r\n";

class KeptAside : public InstallRunTest {
 protected:
  Text Config() const { return installDir + u"\\KestuConfig.ini"; }
  Text Kept() const { return installDir + u"\\Backup\\KestuConfig.kept.ini"; }
  Text Keeping() const { return installDir + u"\\Backup\\KestuConfig.kept.tmp"; }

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
  void ExpectEmptyBackup() {
    const std::string backup = sim.HostPath(installDir + u"\\Backup");
    ASSERT_TRUE(std::filesystem::is_directory(backup));
    EXPECT_TRUE(std::filesystem::is_empty(backup));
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
  EXPECT_EQ(Read(Kept()), kEarlierConfig);

  Undo(GetParam().cause);
  WindowModel second;
  second.SetCaption(ControlId::InstallDir, installDir);
  WindowProgress secondProgress(second, pump);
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
  ASSERT_TRUE(WriteBytes(os, Kept(), kEarlierConfig));
  ASSERT_TRUE(WriteBytes(os, Config(), DefaultConfigFile()));
  pump.onPass = [&](int pass) {
    if (pass == 1) {
      EXPECT_EQ(Read(Kept()), kEarlierConfig);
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
    if (pass == 1) {
      EXPECT_EQ(Read(Kept()), kEarlierConfig);
      EXPECT_FALSE(FileExists(os, Keeping()));
    }
  };
  Install();
  ExpectEarlierSettings();
  ExpectEmptyBackup();
}

TEST_F(KeptAside, AnOldFileThatCannotBeKeptEndsTheRunBeforeAnyEntry) {
  MakeEarlierInstall();
  ASSERT_TRUE(sim.HoldOpen(Config()));
  EXPECT_EQ(InstallFailsWith<EFOpenError>(),
            "Cannot open file \"" + ToUtf8(Config()) +
                "\". The process cannot access the file because it is being used by another process.");
  EXPECT_FALSE(FileExists(os, Target(u"whatsnewtxt")));
  EXPECT_EQ(window.ProgressPosition(), 0);
  sim.ReleaseAll();
  EXPECT_EQ(Read(Config()), kEarlierConfig);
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

}  // namespace
}  // namespace kestu
