#include "engine/CarryOver.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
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
constexpr TextView kClosingSectionName = u"KestuSetupKept";
constexpr uint32_t kCopyPiece = 65536;

Text FullPath(WindowsServices& os, const Text& path) { return os.GetFullPathName(path); }

Text FileError(const char16_t* what, WindowsServices& os, const Text& path, uint32_t error) {
  return FileErrorMessage(what, os, path, error);
}
Text FileError(const char16_t* what, WindowsServices& os, const Text& path) {
  return FileError(what, os, path, os.GetLastError());
}

// Errors that say a folder on the way is not there (or is a file): \Backup is no usable folder.
bool IsPathNotFound(uint32_t error) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorInvalidName:
    case kErrorBadPathname:
    case kErrorDirectory:
      return true;
    default:
      return false;
  }
}

// --- The kept copy's closing section.

// "\r\n[KestuSetupKept]\r\nBytes=0000000123\r\nCRC32=89ABCDEF\r\n", in the copied file's own
// encoding: UTF-16LE after a byte-order mark (as the profile reader takes such a file), else
// single bytes. Fixed width, so that a reader finds it by its length from the end.
std::string ClosingSection(uint64_t bytes, uint32_t crc, bool wide) {
  std::string count = std::to_string(bytes);
  count.insert(0, count.size() < 10 ? 10 - count.size() : 0, '0');
  char crcText[9];
  std::snprintf(crcText, sizeof crcText, "%08X", static_cast<unsigned>(crc));
  const std::string text =
      "\r\n[" + ToUtf8(kClosingSectionName) + "]\r\nBytes=" + count + "\r\nCRC32=" + crcText + "\r\n";
  return wide ? ToUtf16Le(FromUtf8(text)) : text;
}

size_t ClosingSize(bool wide) { return ClosingSection(0, 0, wide).size(); }

bool StartsWide(const uint8_t* bytes, size_t size) { return size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE; }

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// Writes `size` bytes; a refused or short write names the file.
void WriteNamed(WindowsServices& os, FileHandle file, const Text& path, const uint8_t* data, uint32_t size) {
  if (size == 0) return;
  uint32_t written = 0;
  const bool ok = os.WriteFile(file, data, size, &written);
  if (!ok || written != size)
    throw EWriteError(FileError(u"Cannot write to file", os, path, ok ? kErrorHandleDiskFull : os.GetLastError()));
}

// Copies what is left of `source` into `target`; returns the count and the CRC-32 of the bytes
// and whether they began with a UTF-16LE byte-order mark.
struct Copied {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool wide = false;
};
Copied CopyPieces(WindowsServices& os, FileHandle source, FileHandle target, const Text& targetPath) {
  FileReadStream reader(os, source);
  std::vector<uint8_t> piece(kCopyPiece);
  Copied copied;
  copied.crc = Crc(0, nullptr, 0);
  uint8_t first[2] = {0, 0};
  while (const uint32_t got = reader.Read(piece.data(), kCopyPiece)) {
    for (uint32_t i = 0; i < got && copied.bytes + i < 2; ++i) first[copied.bytes + i] = piece[i];
    copied.crc = Crc(copied.crc, piece.data(), got);
    copied.bytes += got;
    WriteNamed(os, target, targetPath, piece.data(), got);
  }
  copied.wide = copied.bytes >= 2 && StartsWide(first, 2);
  return copied;
}

// Removes a file of ours (the kept copy, or a temporary one an ended run left), read-only or
// not; an empty folder in its place goes too. False with the system's error when it stays.
bool RemoveOurFile(WindowsServices& os, const Text& path, uint32_t& error) {
  const uint32_t attributes = os.GetFileAttributes(path);
  if (attributes == kInvalidFileAttributes && IsPathNotFound(os.GetLastError())) return true;
  if (attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory)) {
    if (os.RemoveDirectory(path)) return true;
    error = os.GetLastError();
    return false;
  }
  if (attributes != kInvalidFileAttributes && (attributes & kFileAttributeReadOnly)) {
    const uint32_t cleared = attributes & ~kFileAttributeReadOnly;
    os.SetFileAttributes(path, cleared ? cleared : kFileAttributeNormal);
  }
  if (os.DeleteFile(path)) return true;
  error = os.GetLastError();
  return error == kErrorFileNotFound;
}
bool RemoveOurFile(WindowsServices& os, const Text& path) {
  uint32_t error = 0;
  return RemoveOurFile(os, path, error);
}

// --- What is there at capture.

enum class KeptState { Absent, Whole, NotWhole };

// Reads the kept copy through and checks its closing section against the bytes before it.
// A copy that cannot be opened or read now is not judged: the run ends with that error, and
// the copy, which may hold the only settings left, stays for the next run.
bool IsWholeKeptCopy(WindowsServices& os, const Text& kept) {
  OwnedFile file(os, os.CreateFile(kept, FileOpen::ReadExisting));
  if (!file.IsOpen()) throw EFOpenError(FileError(u"Cannot open file", os, kept));
  std::vector<uint8_t> piece(kCopyPiece);
  std::vector<uint8_t> pending;  // the last bytes read, which may be the closing section
  uint8_t first[2] = {0, 0};
  uint64_t total = 0, checked = 0;
  uint32_t crc = Crc(0, nullptr, 0);
  std::optional<size_t> closingSize;
  for (;;) {
    uint32_t got = 0;
    if (!os.ReadFile(file.Get(), piece.data(), kCopyPiece, &got))
      throw EReadError(FileError(u"Cannot read file", os, kept));
    if (got == 0) break;
    for (uint32_t i = 0; i < got && total + i < 2; ++i) first[total + i] = piece[i];
    total += got;
    pending.insert(pending.end(), piece.begin(), piece.begin() + got);
    if (!closingSize && total >= 2) closingSize = ClosingSize(StartsWide(first, 2));
    if (closingSize && pending.size() > *closingSize) {
      const size_t sure = pending.size() - *closingSize;
      crc = Crc(crc, pending.data(), sure);
      checked += sure;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sure));
    }
  }
  if (!closingSize || pending.size() != *closingSize) return false;
  const std::string expected = ClosingSection(checked, crc, StartsWide(first, 2) && checked >= 2);
  return std::equal(pending.begin(), pending.end(), expected.begin(), expected.end());
}

KeptState ExamineKeptCopy(WindowsServices& os, const Text& kept) {
  uint32_t attributes = os.GetFileAttributes(kept);
  if (attributes == kInvalidFileAttributes) {
    if (IsPathNotFound(os.GetLastError())) return KeptState::Absent;
    // Locked or shared exclusively: ask the directory instead.
    attributes = os.FindFirstFileAttributes(kept);
    if (attributes == kInvalidFileAttributes) return KeptState::Absent;
  }
  if (attributes & kFileAttributeDirectory) return KeptState::NotWhole;
  return IsWholeKeptCopy(os, kept) ? KeptState::Whole : KeptState::NotWhole;
}

// A kept copy that is not whole goes to the set-aside name, in place of what an earlier run set
// aside there; a file that cannot be moved is removed. Returns what became of it, for the user.
Text SetAside(WindowsServices& os, const Text& installDir, const Text& kept) {
  const Text name = installDir + Text(kSetAsideConfigSuffix);
  RemoveOurFile(os, name);
  if (os.MoveFile(kept, name)) return u"已改名为“" + FullPath(os, name) + u"”";
  uint32_t error = os.GetLastError();
  if (!(os.GetFileAttributes(kept) & kFileAttributeDirectory) && RemoveOurFile(os, kept, error)) return u"已删除";
  return u"无法移开（" + os.SystemErrorText(error) + u"）";
}

// --- The settings.

struct IniSettings {
  std::array<int32_t, CarriedKeys.size()> values{};
  Text userDefinedDir;
  bool operator==(const IniSettings& o) const { return values == o.values && userDefinedDir == o.userDefinedDir; }
};

IniSettings ReadIniSettings(WindowsServices& os, const Text& file) {
  IniSettings settings;
  for (std::size_t i = 0; i < CarriedKeys.size(); ++i)
    settings.values[i] = IniReadInteger(os, file, Text(CarriedKeys[i].section), Text(CarriedKeys[i].key));
  settings.userDefinedDir = IniReadString(os, file, Text(kCleanSection), Text(kUserDefinedDir));
  return settings;
}

void WriteIniSettings(WindowsServices& os, const Text& file, const IniSettings& settings) {
  IniWriteString(os, file, Text(kCleanSection), Text(kUserDefinedDir), settings.userDefinedDir);
  for (std::size_t i = 0; i < CarriedKeys.size(); ++i)
    if (settings.values[i] != kNotCarried)
      IniWriteInteger(os, file, Text(CarriedKeys[i].section), Text(CarriedKeys[i].key), settings.values[i]);
}

// A refused profile read looks like an absent key: the settings are read twice, and when the
// two reads differ, a third decides.
IniSettings ReadIniSettingsSurely(WindowsServices& os, const Text& file) {
  const IniSettings first = ReadIniSettings(os, file);
  const IniSettings second = ReadIniSettings(os, file);
  if (first == second) return first;
  const IniSettings third = ReadIniSettings(os, file);
  if (third == first || third == second) return third;
  throw EReadError(u"Stream read error");
}

// The registry values are read only when present, and the key is never created by reading.
// A value of another type counts as absent; one that cannot be looked at is not carried.
void ReadSetting(WindowsServices& os, TextView name, Text& text, bool& read) {
  const RegText value = RegReadText(os, RegRoot::LocalMachine, Text(kSettingsKey), false, Text(name));
  text = value.state == RegTextState::Text ? value.text : Text();
  read = value.state != RegTextState::Unknown;
}

// --- What the user is told.

Text LiveFileClause(WindowsServices& os, const Text& config, bool liveThere) {
  return liveThere ? u"设置将从配置文件“" + FullPath(os, config) + u"”保留。"
                   : u"配置文件“" + FullPath(os, config) + u"”不存在，没有可保留的设置。";
}

Text SetAsideNotice(WindowsServices& os, const Text& kept, const Text& what, const Text& config, bool liveThere) {
  return u"保存旧设置的副本“" + FullPath(os, kept) + u"”不完整，" + what + u"。" + LiveFileClause(os, config, liveThere);
}

Text KeptCopyStaysNotice(WindowsServices& os, const Text& kept, uint32_t error) {
  return u"设置已写回配置文件，但保存旧设置的副本“" + FullPath(os, kept) + u"”无法删除（" +
         os.SystemErrorText(error) + u"）。请手动删除该文件；在此之前，再次安装将从该副本恢复设置。";
}

}  // namespace

SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir, InstallProgress& progress) {
  SettingsSnapshot snapshot;
  snapshot.IniValues.fill(kNotCarried);
  const Text configFile = installDir + Text(kConfigFileSuffix);
  const Text kept = installDir + Text(kKeptConfigSuffix);

  const KeptState state = ExamineKeptCopy(os, kept);
  const bool liveThere = FileExists(os, configFile);
  RemoveOurFile(os, installDir + Text(kKeepingConfigSuffix));  // what an ended run left
  if (state == KeptState::NotWhole)
    progress.ShowNotice(SetAsideNotice(os, kept, SetAside(os, installDir, kept), configFile, liveThere));
  snapshot.KeptCopy = state == KeptState::Whole;
  snapshot.KeepBeforeReplacing = !snapshot.KeptCopy && liveThere;
  if (snapshot.KeptCopy || liveThere) {
    snapshot.ConfigExisted = kConfigFound;
    const IniSettings settings = ReadIniSettingsSurely(os, snapshot.KeptCopy ? kept : configFile);
    snapshot.IniValues = settings.values;
    snapshot.UserDefinedDir = settings.userDefinedDir;
  }
  ReadSetting(os, kLastTime, snapshot.LastTime, snapshot.LastTimeRead);
  ReadSetting(os, kLastUpdate, snapshot.LastUpdate, snapshot.LastUpdateRead);
  return snapshot;
}

void KeepConfigAside(WindowsServices& os, const Text& installDir, SettingsSnapshot& snapshot) {
  if (!snapshot.KeepBeforeReplacing) return;
  const Text configFile = installDir + Text(kConfigFileSuffix);
  const Text keeping = installDir + Text(kKeepingConfigSuffix);
  const Text kept = installDir + Text(kKeptConfigSuffix);
  // A temporary copy an ended run left goes; one that stays (a folder, held open) means no copy.
  if (!RemoveOurFile(os, keeping)) return;
  {
    OwnedFile source(os, os.CreateFile(configFile, FileOpen::ReadExisting));
    if (!source.IsOpen()) {
      if (os.GetLastError() == kErrorFileNotFound) return;  // gone since the capture: nothing to keep
      throw EFOpenError(FileError(u"Cannot open file", os, configFile));
    }
    OwnedFile copy(os, os.CreateFile(keeping, FileOpen::CreateAlways));
    if (!copy.IsOpen()) {
      const uint32_t error = os.GetLastError();
      if (IsPathNotFound(error)) return;  // \Backup is no usable folder
      throw EFCreateError(FileError(u"Cannot create file", os, keeping, error));
    }
    const Copied copied = CopyPieces(os, source.Get(), copy.Get(), keeping);
    const std::string closing = ClosingSection(copied.bytes, copied.crc, copied.wide);
    WriteNamed(os, copy.Get(), keeping, reinterpret_cast<const uint8_t*>(closing.data()),
               static_cast<uint32_t>(closing.size()));
  }
  if (!os.MoveFile(keeping, kept)) {
    const uint32_t error = os.GetLastError();
    if (error != kErrorAlreadyExists && error != kErrorFileExists) throw InOutError(error);
    RemoveOurFile(os, keeping);  // a folder that could not be set aside holds the name: no copy
    return;
  }
  snapshot.KeptCopy = true;
}

void DropKeptConfig(WindowsServices& os, const Text& installDir, SettingsSnapshot& snapshot) {
  if (!snapshot.KeepBeforeReplacing || !snapshot.KeptCopy) return;
  RemoveOurFile(os, installDir + Text(kKeptConfigSuffix));
  snapshot.KeptCopy = false;
}

void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot,
                     InstallProgress& progress) {
  if (snapshot.ConfigExisted != kConfigFound) return;
  // In place: until the kept copy goes below, a restore cut short is restored again next time.
  WriteIniSettings(os, installDir + Text(kConfigFileSuffix), IniSettings{snapshot.IniValues, snapshot.UserDefinedDir});
  // Written back also when empty: an earlier install without them now has both values.
  const Text key(kSettingsKey);
  if (snapshot.LastTimeRead) RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastTime), snapshot.LastTime);
  if (snapshot.LastUpdateRead)
    RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastUpdate), snapshot.LastUpdate);

  const Text kept = installDir + Text(kKeptConfigSuffix);
  uint32_t error = 0;
  if (snapshot.KeptCopy && !RemoveOurFile(os, kept, error)) progress.ShowNotice(KeptCopyStaysNotice(os, kept, error));
}

}  // namespace kestu
