// Settings carried over from an earlier installation: read from the old configuration file
// and two registry values before the payload replaces the file, written back after it.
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

struct SettingsSnapshot {
  int32_t ConfigExisted = 0;  // kConfigFound when the old configuration file was there
  std::array<int32_t, CarriedKeys.size()> IniValues{};  // by CarriedKeys index; kNotCarried = skip
  Text UserDefinedDir;  // [KestuClean] UserDefinedDir
  Text LastTime;        // registry, empty when absent
  Text LastUpdate;
};

// Reads the old settings of the installation in `installDir`; never creates the registry key.
SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir);

// Writes the captured settings into the new configuration file and the registry; writes
// nothing at all when no configuration file existed at capture.
void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot);

}  // namespace kestu
