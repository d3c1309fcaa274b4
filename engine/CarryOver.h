// Settings carried over from an earlier installation: read from the old configuration file
// and two registry values before the payload replaces the file, written back after it.
//
// The old file is first kept aside in \Backup (copied under a temporary name, then renamed,
// so that it is there whole or not at all) and read from there; it goes only once the restore
// has written its values. A run that fails or is ended in between leaves it, and the next run
// takes the settings from it again, never from the default file that replaced the old one.
#pragma once

#include <array>
#include <cstdint>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

struct CarriedKey {
  TextView section;
  TextView key;
};

// The integer settings, in capture order. `Check` travels twice, once per section.
inline constexpr std::array<CarriedKey, 20> CarriedKeys = {{
    {u"KestuMain", u"Skin"},         {u"KestuMain", u"Alpha"},       {u"KestuMain", u"AutoBak"},
    {u"KestuMain", u"Close"},        {u"KestuMain", u"Check"},       {u"KestuMain", u"WorkTip"},
    {u"KestuMain", u"First"},        {u"KestuMain", u"Sound"},       {u"Health", u"UpdateDay"},
    {u"Health", u"ProcessNum"},      {u"Health", u"StartRun"},       {u"Health", u"SpoorDay"},
    {u"KestuClean", u"Mode"},        {u"KestuClean", u"ScanReadOnly"}, {u"KestuClean", u"ScanSys"},
    {u"KestuClean", u"ScanHide"},    {u"KestuClean", u"DelWay"},     {u"KestuClean", u"DelCheck"},
    {u"KestuClean", u"DelRecyble"},  {u"KestuSplitter", u"Check"},
}};

constexpr int32_t kConfigFound = 100;
constexpr int32_t kNotCarried = -1;

inline constexpr TextView kConfigFileSuffix = u"\\KestuConfig.ini";
inline constexpr TextView kSettingsKey = u"SOFTWARE\\Kestu\\Settings";
inline constexpr TextView kKeptConfigSuffix = u"\\Backup\\KestuConfig.kept.ini";
inline constexpr TextView kKeepingConfigSuffix = u"\\Backup\\KestuConfig.kept.tmp";

struct SettingsSnapshot {
  int32_t ConfigExisted = 0;  // kConfigFound when the old configuration file was there
  std::array<int32_t, CarriedKeys.size()> IniValues{};  // by CarriedKeys index; kNotCarried = skip
  Text UserDefinedDir;  // [KestuClean] UserDefinedDir
  Text LastTime;        // registry, empty when absent or not a text
  Text LastUpdate;
  // False when the value could not be looked at (key or query refused): restore leaves it.
  bool LastTimeRead = true;
  bool LastUpdateRead = true;
};

// Keeps the old configuration file aside unless a kept copy is there already, and reads the
// settings from the kept copy; never creates the registry key. A copy that cannot be made
// is an error (EFOpenError, EFCreateError, EReadError, EWriteError, EInOutError): the run ends
// before the payload touches the old file.
SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir);

// Writes the captured settings into the new configuration file and the registry, then
// deletes the kept copy when it still reads as captured; writes nothing at all when no
// configuration file existed at capture.
void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot);

}  // namespace kestu
