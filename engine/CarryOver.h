// Settings carried over from an earlier installation: read from the old configuration file
// and two registry values before the payload replaces the file, written back after it.
//
// The rule: the kept copy \Backup\KestuConfig.kept.ini exists exactly while the live
// KestuConfig.ini is not the user's. It is made at the last moment before the payload replaces
// the live file, and goes once the settings are back in it. So a whole kept copy found at capture
// holds the user's settings, whichever setup made it and whatever the live file holds now;
// without one the live file is the user's. In detail:
//  1. The kept copy is the live file's bytes followed by a closing section written by setup,
//     [KestuSetupKept] with Bytes= (their count) and CRC32= (zlib's CRC-32 of them), made under
//     KestuConfig.kept.tmp and renamed: whole or not there. It is read with the profile reader
//     like the live file (the closing section carries no setting).
//  2. It is made once the payload's file has decoded, just before that file is created over the
//     live one; when the live file cannot be replaced after all (read-only, held open), it goes
//     again before the error.
//  3. The restore writes the values into the live file in place, then removes the kept copy
//     (read-only cleared); a run that ends in between leaves both, and the next run restores
//     from the kept copy again. A kept copy that cannot be removed is told in an information box.
//  4. At capture, a kept copy that is not whole (a folder, empty, other bytes, cut short) was not
//     made by setup: it is renamed to KestuConfig.kept.damaged (in place of one an earlier run
//     set aside), the user is told once, and the live file is used. One that cannot be read now
//     (held open by another program) ends the run before anything changed: it may hold the only
//     copy of the settings.
//  5. Where no kept copy can be made (\Backup is a file, or a folder or another program's open
//     file stands at one of its names), the settings go straight from the live file and back
//     into it; any other failure to make the copy (disk full, access denied) ends the run
//     before the live file is replaced, naming the file.
#pragma once

#include <array>
#include <cstdint>

#include "engine/InstallProgress.h"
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

// The payload entry whose file replaces the live configuration file.
inline constexpr TextView kConfigPayloadEntry = u"KestuConfigini";
inline constexpr TextView kConfigFileSuffix = u"\\KestuConfig.ini";
inline constexpr TextView kSettingsKey = u"SOFTWARE\\Kestu\\Settings";
inline constexpr TextView kKeptConfigSuffix = u"\\Backup\\KestuConfig.kept.ini";
inline constexpr TextView kKeepingConfigSuffix = u"\\Backup\\KestuConfig.kept.tmp";
inline constexpr TextView kSetAsideConfigSuffix = u"\\Backup\\KestuConfig.kept.damaged";

struct SettingsSnapshot {
  int32_t ConfigExisted = 0;  // kConfigFound when the old configuration file was there
  std::array<int32_t, CarriedKeys.size()> IniValues{};  // by CarriedKeys index; kNotCarried = skip
  Text UserDefinedDir;  // [KestuClean] UserDefinedDir
  Text LastTime;        // registry, empty when absent or not a text
  Text LastUpdate;
  // False when the value could not be looked at (key or query refused): restore leaves it.
  bool LastTimeRead = true;
  bool LastUpdateRead = true;
  // The settings came from the live file, which is to be kept aside before it is replaced.
  bool KeepBeforeReplacing = false;
  // The kept copy stands (found whole at capture, or made before replacing): restore reads the
  // settings back from it and then removes it.
  bool KeptCopy = false;
};

// Reads the settings from a whole kept copy, else from the live file, by the rule above; sets
// aside a kept copy that is not whole (told through `progress`); never creates the registry
// key. A kept copy that cannot be read ends the run (EFOpenError, EReadError).
SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir, InstallProgress& progress);

// Called just before the payload creates its configuration file over the live one: keeps the
// live file aside when the settings came from it. A copy that cannot be made ends the run before
// the live file is replaced (EFOpenError, EFCreateError, EWriteError, EInOutError).
void KeepConfigAside(WindowsServices& os, const Text& installDir, SettingsSnapshot& snapshot);

// Called when the payload could not create its configuration file (the live file is as it was):
// the kept copy made by KeepConfigAside goes again.
void DropKeptConfig(WindowsServices& os, const Text& installDir, SettingsSnapshot& snapshot);

// Writes the captured settings into the new configuration file and the registry, then removes
// the kept copy (a kept copy that stays is told through `progress`); writes nothing at all
// when no configuration file existed at capture.
void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot,
                     InstallProgress& progress);

}  // namespace kestu
