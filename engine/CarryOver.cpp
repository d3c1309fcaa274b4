#include "engine/CarryOver.h"

#include <vector>

#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/Ini.h"
#include "support/Records.h"
#include "support/Reg.h"
#include "support/os/OwnedHandles.h"

namespace kestu {

namespace {

constexpr TextView kCleanSection = u"KestuClean";
constexpr TextView kUserDefinedDir = u"UserDefinedDir";
constexpr TextView kLastTime = u"LastTime";
constexpr TextView kLastUpdate = u"LastUpdate";
constexpr uint32_t kCopyPiece = 65536;

Text FileError(const char16_t* what, WindowsServices& os, const Text& path) {
  const uint32_t error = os.GetLastError();
  return Text(what) + u" \"" + os.GetFullPathName(path) + u"\". " + os.SystemErrorText(error);
}

// Copy under the temporary name (a leftover of an ended run is overwritten), then rename:
// the kept copy appears whole or not at all, and the rename never replaces one.
void KeepAside(WindowsServices& os, const Text& config, const Text& keeping, const Text& kept) {
  {
    OwnedFile source(os, os.CreateFile(config, FileOpen::ReadExisting));
    if (!source.IsOpen()) throw EFOpenError(FileError(u"Cannot open file", os, config));
    OwnedFile copy(os, os.CreateFile(keeping, FileOpen::CreateAlways));
    if (!copy.IsOpen()) throw EFCreateError(FileError(u"Cannot create file", os, keeping));
    FileReadStream reader(os, source.Get());
    std::vector<uint8_t> piece(kCopyPiece);
    while (const uint32_t got = reader.Read(piece.data(), kCopyPiece)) {
      uint32_t written = 0;
      if (!os.WriteFile(copy.Get(), piece.data(), got, &written) || written != got)
        throw EWriteError(u"Stream write error");
    }
  }
  if (!os.MoveFile(keeping, kept)) throw InOutError(os.GetLastError());
}

void ReadIniSettings(WindowsServices& os, const Text& file, SettingsSnapshot& snapshot) {
  for (std::size_t i = 0; i < CarriedKeys.size(); ++i)
    snapshot.IniValues[i] = IniReadInteger(os, file, Text(CarriedKeys[i].section), Text(CarriedKeys[i].key));
  snapshot.UserDefinedDir = IniReadString(os, file, Text(kCleanSection), Text(kUserDefinedDir));
}

// The registry values are read only when present, and the key is never created by reading.
// A value of another type counts as absent; one that cannot be looked at is not carried.
void ReadSetting(WindowsServices& os, TextView name, Text& text, bool& read) {
  const RegText value = RegReadText(os, RegRoot::LocalMachine, Text(kSettingsKey), false, Text(name));
  text = value.state == RegTextState::Text ? value.text : Text();
  read = value.state != RegTextState::Unknown;
}

}  // namespace

SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir) {
  SettingsSnapshot snapshot;
  snapshot.IniValues.fill(kNotCarried);
  const Text kept = installDir + Text(kKeptConfigSuffix);
  // A kept copy left by an earlier run holds the settings; the file may be the default by now.
  bool keptThere = FileExists(os, kept);
  const Text configFile = installDir + Text(kConfigFileSuffix);
  if (!keptThere && FileExists(os, configFile)) {
    KeepAside(os, configFile, installDir + Text(kKeepingConfigSuffix), kept);
    keptThere = true;
  }
  if (keptThere) {
    snapshot.ConfigExisted = kConfigFound;
    ReadIniSettings(os, kept, snapshot);
  }
  ReadSetting(os, kLastTime, snapshot.LastTime, snapshot.LastTimeRead);
  ReadSetting(os, kLastUpdate, snapshot.LastUpdate, snapshot.LastUpdateRead);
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
  if (snapshot.LastTimeRead) RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastTime), snapshot.LastTime);
  if (snapshot.LastUpdateRead)
    RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastUpdate), snapshot.LastUpdate);

  // A refused profile read looks like an absent key: the kept copy goes only when it reads
  // back as captured; otherwise the next run takes the settings from it again.
  const Text kept = installDir + Text(kKeptConfigSuffix);
  SettingsSnapshot again;
  ReadIniSettings(os, kept, again);
  if (again.IniValues == snapshot.IniValues && again.UserDefinedDir == snapshot.UserDefinedDir)
    DeleteIfExists(os, kept);
}

}  // namespace kestu
