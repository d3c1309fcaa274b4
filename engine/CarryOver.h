// Settings carried over from an earlier installation: read from the old configuration file
// and two registry values before the payload replaces the file, written back after it.
//
// The old file is kept aside in \Backup\KestuConfig.kept.ini until its settings are back, by
// this rule (the sequence tests assume exactly this):
//  1. The kept copy is the live file's bytes followed by a closing section written by setup,
//     [KestuSetupKept] with Bytes= (count of the copied bytes) and CRC32= (zlib's CRC-32 of
//     them): recognisably ours and whole. It is made under KestuConfig.kept.tmp and renamed,
//     and read with the profile reader like the live file (the closing section carries no
//     setting).
//  2. At capture, a kept copy that is there but not a whole copy of ours (a folder, empty,
//     other bytes, cut short) is set aside: renamed to a free name beside it
//     (KestuConfig.kept.damaged, .damaged.2, ...), and the user is told in an information box;
//     the live file is then used. A kept copy that cannot be opened, read or set aside now ends
//     the run before anything changed, naming it: it may hold the only settings left.
//     A temporary copy (.kept.tmp) an ended run left is removed (read-only cleared); one that
//     stays means no copy can be kept now (as in 4).
//  3. A whole kept copy stands in for the live file only when a run of ours replaced the live
//     file: it is missing, or is the payload's default KestuConfig.ini byte for byte, or a
//     prefix of it (a write of ours cut short). Otherwise the live file is the user's newest: a
//     fresh kept copy of it replaces the stale one (read-only cleared first, it is ours), and
//     the settings come from it.
//  4. When no kept copy can be made because \Backup is no usable folder (a file of that name,
//     the path-not-found kind of errors), the settings are read straight from the live file
//     and the run goes on; any other failure to make the copy (disk full, access denied) ends
//     the run before the payload, naming the file.
//  5. Restore writes the carried values into a scratch copy of the newly placed file
//     (\Backup\KestuConfig.restore.tmp), then replaces the live file with it (delete, then
//     rename): the live file is only ever the payload's default (or missing) or fully
//     restored. Without a kept copy (4), or when a scratch file an ended run left cannot be
//     removed, it writes in place. Then the kept copy goes (read-only cleared first); one that
//     cannot be removed is told in an information box.
// A run that fails or is ended in between leaves the kept copy, and the next run takes the
// settings from it again, never from the default file that replaced the old one.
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

inline constexpr TextView kConfigFileSuffix = u"\\KestuConfig.ini";
inline constexpr TextView kSettingsKey = u"SOFTWARE\\Kestu\\Settings";
inline constexpr TextView kKeptConfigSuffix = u"\\Backup\\KestuConfig.kept.ini";
inline constexpr TextView kKeepingConfigSuffix = u"\\Backup\\KestuConfig.kept.tmp";
inline constexpr TextView kSetAsideConfigSuffix = u"\\Backup\\KestuConfig.kept.damaged";  // then .2, .3, ...
inline constexpr TextView kRestoringConfigSuffix = u"\\Backup\\KestuConfig.restore.tmp";

struct SettingsSnapshot {
  int32_t ConfigExisted = 0;  // kConfigFound when the old configuration file was there
  std::array<int32_t, CarriedKeys.size()> IniValues{};  // by CarriedKeys index; kNotCarried = skip
  Text UserDefinedDir;  // [KestuClean] UserDefinedDir
  Text LastTime;        // registry, empty when absent or not a text
  Text LastUpdate;
  // False when the value could not be looked at (key or query refused): restore leaves it.
  bool LastTimeRead = true;
  bool LastUpdateRead = true;
  // The settings come from the kept copy (else straight from the live file): restore then
  // goes through the scratch copy and removes the kept copy.
  bool FromKeptCopy = false;
};

// Keeps the old configuration file aside and reads the settings from the kept copy, by the
// rule above; never creates the registry key. A copy that cannot be made ends the run before
// the payload (EFOpenError, EFCreateError, EReadError, EWriteError, EInOutError). What was set
// aside is told through `progress`.
SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir, InstallProgress& progress);

// Writes the captured settings into the new configuration file and the registry, then removes
// the kept copy (a kept copy that stays is told through `progress`); writes nothing at all
// when no configuration file existed at capture.
void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot,
                     InstallProgress& progress);

}  // namespace kestu
