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
constexpr TextView kConfigEntry = u"KestuConfigini";
constexpr TextView kClosingSectionName = u"KestuSetupKept";
constexpr uint32_t kCopyPiece = 65536;
constexpr int kSetAsideNames = 100;  // .damaged, .damaged.2 ... .damaged.100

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

enum class KeepResult { Kept, BackupUnusable };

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

// The live file's bytes and the closing section under the temporary name (a leftover of an
// ended run is overwritten), then renamed: the kept copy appears whole or not at all. A stale
// kept copy goes only once the fresh one is whole.
KeepResult KeepAside(WindowsServices& os, const Text& config, const Text& keeping, const Text& kept,
                     bool replaceStale) {
  {
    OwnedFile source(os, os.CreateFile(config, FileOpen::ReadExisting));
    if (!source.IsOpen()) throw EFOpenError(FileError(u"Cannot open file", os, config));
    OwnedFile copy(os, os.CreateFile(keeping, FileOpen::CreateAlways));
    if (!copy.IsOpen()) {
      const uint32_t error = os.GetLastError();
      if (IsPathNotFound(error)) return KeepResult::BackupUnusable;
      throw EFCreateError(FileError(u"Cannot create file", os, keeping, error));
    }
    const Copied copied = CopyPieces(os, source.Get(), copy.Get(), keeping);
    const std::string closing = ClosingSection(copied.bytes, copied.crc, copied.wide);
    WriteNamed(os, copy.Get(), keeping, reinterpret_cast<const uint8_t*>(closing.data()),
               static_cast<uint32_t>(closing.size()));
  }
  uint32_t error = 0;
  if (replaceStale && !RemoveOurFile(os, kept, error))
    throw EInOutError(FileError(u"Cannot delete file", os, kept, error), error);
  if (!os.MoveFile(keeping, kept)) throw InOutError(os.GetLastError());
  return KeepResult::Kept;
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

// Renames a kept copy that is not whole to the first free name beside it; the name, or none
// when it cannot be moved (the system's error then in `error`).
std::optional<Text> SetAside(WindowsServices& os, const Text& installDir, const Text& kept, uint32_t& error) {
  const Text base = installDir + Text(kSetAsideConfigSuffix);
  error = kErrorAlreadyExists;
  for (int n = 1; n <= kSetAsideNames; ++n) {
    const Text name = n == 1 ? base : base + u"." + IntToText(n);
    if (os.GetFileAttributes(name) != kInvalidFileAttributes) continue;
    if (os.MoveFile(kept, name)) return name;
    error = os.GetLastError();
    if (error != kErrorAlreadyExists && error != kErrorFileExists) return std::nullopt;
  }
  return std::nullopt;
}

// The payload's default configuration file, decoded from the module's resources; none when
// the module carries no such record (the payload loop then reports it).
std::optional<MemoryStream> DefaultConfig(WindowsServices& os) {
  const uint8_t* record = nullptr;
  uint32_t size = 0;
  if (!os.FindModuleResource(u"MY" + Text(kConfigEntry), Text(kConfigEntry), &record, &size)) return std::nullopt;
  MemoryReadStream source(record, size);
  MemoryStream decoded;
  UnpackStream(source, decoded);
  return decoded;
}

// True when a run of ours replaced the live file: it is missing, the payload's default, or the
// beginning of it (a write cut short).
bool LiveFileIsOurs(WindowsServices& os, const Text& config) {
  OwnedFile file(os, os.CreateFile(config, FileOpen::ReadExisting));
  if (!file.IsOpen()) {
    if (os.GetLastError() == kErrorFileNotFound) return true;
    throw EFOpenError(FileError(u"Cannot open file", os, config));
  }
  const std::optional<MemoryStream> defaults = DefaultConfig(os);
  if (!defaults) return false;
  // One byte more than the default: enough to tell a longer file.
  const uint32_t limit = static_cast<uint32_t>(defaults->size()) + 1;
  std::vector<uint8_t> bytes(limit);
  FileReadStream reader(os, file.Get());
  const uint32_t got = ReadInPieces(reader, bytes.data(), limit);
  return got <= defaults->size() && std::equal(bytes.begin(), bytes.begin() + got, defaults->begin());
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

// A refused profile read looks like an absent key. The kept copy is read again before its
// values go into the live file; when the two reads differ, a third decides. A copy the profile
// reader cannot read now (its closing section's count comes back empty) leaves the capture's.
IniSettings VerifiedSettings(WindowsServices& os, const Text& kept, const SettingsSnapshot& snapshot) {
  const IniSettings captured{snapshot.IniValues, snapshot.UserDefinedDir};
  if (IniReadString(os, kept, Text(kClosingSectionName), u"Bytes").empty()) return captured;
  const IniSettings again = ReadIniSettings(os, kept);
  if (again == captured) return captured;
  // Gone since the capture (removed by hand): what was captured is all there is.
  if (!FileExists(os, kept)) return captured;
  const IniSettings third = ReadIniSettings(os, kept);
  if (third == captured || third == again) return third;
  throw EReadError(u"Stream read error");
}

// The registry values are read only when present, and the key is never created by reading.
// A value of another type counts as absent; one that cannot be looked at is not carried.
void ReadSetting(WindowsServices& os, TextView name, Text& text, bool& read) {
  const RegText value = RegReadText(os, RegRoot::LocalMachine, Text(kSettingsKey), false, Text(name));
  text = value.state == RegTextState::Text ? value.text : Text();
  read = value.state != RegTextState::Unknown;
}

// The newly placed file under the scratch name; a missing one gives an empty scratch file.
void CopyToScratch(WindowsServices& os, const Text& config, const Text& scratch) {
  OwnedFile source(os, os.CreateFile(config, FileOpen::ReadExisting));
  if (!source.IsOpen() && os.GetLastError() != kErrorFileNotFound)
    throw EFOpenError(FileError(u"Cannot open file", os, config));
  OwnedFile copy(os, os.CreateFile(scratch, FileOpen::CreateAlways));
  if (!copy.IsOpen()) throw EFCreateError(FileError(u"Cannot create file", os, scratch));
  if (source.IsOpen()) CopyPieces(os, source.Get(), copy.Get(), scratch);
}

// The live file goes and the scratch copy takes its name; either step refused is a refused
// write of the configuration file.
void ReplaceLiveFile(WindowsServices& os, const Text& scratch, const Text& config) {
  if (!os.DeleteFile(config) && os.GetLastError() != kErrorFileNotFound)
    throw EIniFileException(u"Unable to write to " + config);
  if (!os.MoveFile(scratch, config)) throw EIniFileException(u"Unable to write to " + config);
}

// --- What the user is told.

Text LiveFileClause(WindowsServices& os, const Text& config, bool liveThere) {
  return liveThere ? u"设置将从配置文件“" + FullPath(os, config) + u"”保留。"
                   : u"配置文件“" + FullPath(os, config) + u"”不存在，没有可保留的设置。";
}

Text SetAsideNotice(WindowsServices& os, const Text& kept, const Text& name, const Text& config, bool liveThere) {
  return u"保存旧设置的副本“" + FullPath(os, kept) + u"”不完整，已改名为“" + FullPath(os, name) + u"”。" +
         LiveFileClause(os, config, liveThere);
}

Text KeptCopyStaysNotice(WindowsServices& os, const Text& kept, uint32_t error) {
  return u"设置已写回配置文件，但保存旧设置的副本“" + FullPath(os, kept) + u"”无法删除（" +
         os.SystemErrorText(error) + u"）。请手动删除该文件。";
}

}  // namespace

SettingsSnapshot CaptureSettings(WindowsServices& os, const Text& installDir, InstallProgress& progress) {
  SettingsSnapshot snapshot;
  snapshot.IniValues.fill(kNotCarried);
  const Text configFile = installDir + Text(kConfigFileSuffix);
  const Text kept = installDir + Text(kKeptConfigSuffix);
  const Text keeping = installDir + Text(kKeepingConfigSuffix);

  KeptState state = ExamineKeptCopy(os, kept);
  const bool liveThere = FileExists(os, configFile);
  // A temporary copy an ended run left goes; one that stays means no copy can be kept now.
  bool keepingPossible = RemoveOurFile(os, keeping);
  if (state == KeptState::NotWhole) {
    uint32_t error = 0;
    // One that cannot be moved now ends the run before anything changed: going on without a
    // kept copy, a later failure of the run would lose the settings.
    const std::optional<Text> name = SetAside(os, installDir, kept, error);
    if (!name) throw EInOutError(FileError(u"Cannot rename file", os, kept, error), error);
    progress.ShowNotice(SetAsideNotice(os, kept, *name, configFile, liveThere));
    state = KeptState::Absent;
  }

  // Where the settings come from: the kept copy, or the live file itself.
  std::optional<Text> source;
  if (state == KeptState::Whole) {
    if (liveThere && !LiveFileIsOurs(os, configFile) &&
        KeepAside(os, configFile, keeping, kept, true) == KeepResult::BackupUnusable)
      source = configFile;
    else
      source = kept;
  } else if (liveThere) {
    if (keepingPossible && KeepAside(os, configFile, keeping, kept, false) == KeepResult::Kept)
      source = kept;
    else
      source = configFile;
  }
  if (source) {
    snapshot.ConfigExisted = kConfigFound;
    snapshot.FromKeptCopy = *source == kept;
    const IniSettings settings = ReadIniSettings(os, *source);
    snapshot.IniValues = settings.values;
    snapshot.UserDefinedDir = settings.userDefinedDir;
  }
  ReadSetting(os, kLastTime, snapshot.LastTime, snapshot.LastTimeRead);
  ReadSetting(os, kLastUpdate, snapshot.LastUpdate, snapshot.LastUpdateRead);
  return snapshot;
}

void RestoreSettings(WindowsServices& os, const Text& installDir, const SettingsSnapshot& snapshot,
                     InstallProgress& progress) {
  if (snapshot.ConfigExisted != kConfigFound) return;
  const Text configFile = installDir + Text(kConfigFileSuffix);
  const Text kept = installDir + Text(kKeptConfigSuffix);
  if (snapshot.FromKeptCopy) {
    const IniSettings settings = VerifiedSettings(os, kept, snapshot);
    const Text scratch = installDir + Text(kRestoringConfigSuffix);
    if (RemoveOurFile(os, scratch)) {
      CopyToScratch(os, configFile, scratch);
      WriteIniSettings(os, scratch, settings);
      ReplaceLiveFile(os, scratch, configFile);
    } else {
      // A scratch file an ended run left that cannot go: in place, as without a kept copy.
      WriteIniSettings(os, configFile, settings);
    }
  } else {
    WriteIniSettings(os, configFile, IniSettings{snapshot.IniValues, snapshot.UserDefinedDir});
  }
  // Written back also when empty: an earlier install without them now has both values.
  const Text key(kSettingsKey);
  if (snapshot.LastTimeRead) RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastTime), snapshot.LastTime);
  if (snapshot.LastUpdateRead)
    RegWriteString(os, RegRoot::LocalMachine, key, true, Text(kLastUpdate), snapshot.LastUpdate);

  if (!snapshot.FromKeptCopy) return;
  uint32_t error = 0;
  if (!RemoveOurFile(os, kept, error)) progress.ShowNotice(KeptCopyStaysNotice(os, kept, error));
}

}  // namespace kestu
