#include "engine/CarryOver.h"

#include "support/FileHelpers.h"
#include "support/Ini.h"
#include "support/Reg.h"

namespace kestu {

namespace {

constexpr TextView kCleanSection = u"KestuClean";
constexpr TextView kUserDefinedDir = u"UserDefinedDir";
constexpr TextView kLastTime = u"LastTime";
constexpr TextView kLastUpdate = u"LastUpdate";

// The registry values are read only when present, and the key is never created by reading.
Text ReadSettingIfPresent(WindowsServices& os, TextView name) {
  const Text key(kSettingsKey);
  if (!RegValueExists(os, RegRoot::LocalMachine, key, false, Text(name))) return Text();
  return RegReadString(os, RegRoot::LocalMachine, key, false, Text(name));
}

}  // namespace

SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir) {
  SettingsSnapshot snapshot;
  snapshot.IniValues.fill(kNotCarried);
  const Text configFile = installDir + Text(kConfigFileSuffix);
  if (FileExists(os, configFile)) {
    snapshot.ConfigExisted = kConfigFound;
    for (std::size_t i = 0; i < CarriedKeys.size(); ++i)
      snapshot.IniValues[i] = IniReadInteger(os, configFile, Text(CarriedKeys[i].section), Text(CarriedKeys[i].key));
    snapshot.UserDefinedDir = IniReadString(os, configFile, Text(kCleanSection), Text(kUserDefinedDir));
  }
  snapshot.LastTime = ReadSettingIfPresent(os, kLastTime);
  snapshot.LastUpdate = ReadSettingIfPresent(os, kLastUpdate);
  return snapshot;
}

void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot) {
  if (snapshot.ConfigExisted != kConfigFound) return;
  const Text configFile = installDir + Text(kConfigFileSuffix);
  IniWriteString(os, configFile, Text(kCleanSection), Text(kUserDefinedDir), snapshot.UserDefinedDir);
  for (std::size_t i = 0; i < CarriedKeys.size(); ++i)
    if (snapshot.IniValues[i] != kNotCarried)
      IniWriteInteger(os, configFile, Text(CarriedKeys[i].section), Text(CarriedKeys[i].key), snapshot.IniValues[i]);
  // Written back also when empty: an earlier install without them now has both values.
  const Text key(kSettingsKey);
  RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastTime), snapshot.LastTime);
  RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastUpdate), snapshot.LastUpdate);
}

}  // namespace kestu
