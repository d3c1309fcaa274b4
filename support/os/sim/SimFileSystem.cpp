#include "support/os/sim/SimFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestu::sim {

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr uint32_t kKeptAttributes = kFileAttributeHidden | kFileAttributeSystem;
constexpr char kKeptAttributesFile[] = "file-attributes.txt";

uint32_t AttributesOf(bool directory, bool readOnly, uint32_t kept) {
  uint32_t attributes = (directory ? kFileAttributeDirectory : kFileAttributeArchive) | kept;
  return readOnly ? attributes | kFileAttributeReadOnly : attributes;
}

// What a call other than CreateFile, CreateDirectory and GetFileAttributes meets on a device:
// the null device takes no such request; the others are not on this machine.
uint32_t DeviceError(const Text& device) {
  return EqualNoCase(device, u"NUL") ? kErrorInvalidParameter : kErrorFileNotFound;
}

bool WriteAll(int fd, const char* data, size_t size, uint64_t offset, size_t* written) {
  *written = 0;
  while (*written < size) {
    ssize_t n = pwrite(fd, data + *written, size - *written, static_cast<off_t>(offset + *written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FileSystem::FileSystem(std::string machineFolder, const MachineSettings& settings, uint32_t& lastError)
    : root_(std::move(machineFolder)), settings_(settings), lastError_(lastError) {
  LoadKeptAttributes();
}

FileSystem::~FileSystem() {
  for (auto& [handle, file] : files_) close(file.fd);
}

Text FileSystem::FullPathName(const Text& path) {
  Text full = sim::FullPathName(path, settings_.currentDirectory,
                                [this](char16_t letter) { return settings_.DriveDirectory(letter); });
  if (full.empty()) lastError_ = kErrorInvalidName;
  return full;
}

FileHandle FileSystem::NewFileHandle(OpenFile file) {
  FileHandle handle = nextFile_;
  nextFile_ += 4;
  files_[handle] = std::move(file);
  return handle;
}

std::optional<std::string> FileSystem::FindEntry(const std::string& folder, const Text& name) const {
  std::string exact = ToUtf8(name);
  struct stat st;
  if (lstat((folder + "/" + exact).c_str(), &st) == 0) return exact;
  // Names match without regard to case; the entry keeps the case it was made with.
  std::optional<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      if (EqualNoCase(FromUtf8(entryName), name)) {
        found = entryName;
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

std::optional<std::string> FileSystem::ResolveFolder(const PathParts& parts) {
  const size_t folderNames = parts.names.empty() ? 0 : parts.names.size() - 1;
  Text key(1, parts.drive);
  for (size_t i = 0; i < folderNames; ++i) key += u'\\' + parts.names[i];
  struct stat st;
  auto cached = resolvedFolders_.find(key);
  if (cached != resolvedFolders_.end()) {
    if (stat(cached->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return cached->second;
    resolvedFolders_.erase(cached);
  }
  std::string folder = root_ + "/" + static_cast<char>(parts.drive);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;  // no such drive
  for (size_t i = 0; i < folderNames; ++i) {
    std::optional<std::string> entry = FindEntry(folder, parts.names[i]);
    if (!entry || stat((folder + "/" + *entry).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    folder += "/" + *entry;
  }
  constexpr size_t kMostResolvedFolders = 256;
  if (resolvedFolders_.size() >= kMostResolvedFolders) resolvedFolders_.clear();
  resolvedFolders_.emplace(std::move(key), folder);
  return folder;
}

FileSystem::Target FileSystem::Locate(const Text& path, bool allowWildcards, size_t maxPath) {
  Target t;
  PathParts parts;
  const VerbatimPath verbatim = SplitVerbatimPath(path);
  if (verbatim.isVerbatim) {
    // Handed to the file system as written.
    if (path.size() > kMaxVerbatimPath)
      t.error = kErrorFilenameTooLong;
    else if (verbatim.unc) t.error = kErrorBadNetPath;
    else if (!verbatim.drive)  // no such device; a missing folder when more follows it
      t.error = path.find(u'\\', 4) == Text::npos ? kErrorFileNotFound : kErrorPathNotFound;
    for (const Text& name : verbatim.names)
      if (!t.error && (name.empty() || name == u"." || name == u".." || name.find(u'/') != Text::npos))
        t.error = kErrorInvalidName;
    if (t.error) return t;
    parts = {verbatim.drive, verbatim.names, verbatim.trailingSeparator};
  } else {
    const Text full = FullPathName(path);
    // Windows measures the full path, terminating NUL included.
    if (full.size() + 1 > maxPath) {
      t.error = maxPath < kMaxPath ? kErrorFilenameTooLong : kErrorPathNotFound;
      return t;
    }
    if (full.size() > 4 && full.compare(0, 4, u"\\\\.\\") == 0) {
      t.device = DeviceName(TextView(full).substr(4));
      if (t.device.empty()) t.error = kErrorFileNotFound;
      return t;
    }
    parts = SplitFullPath(full);
  }
  if (parts.drive == 0) {
    t.error = path.empty() ? kErrorPathNotFound : kErrorBadNetPath;
    return t;
  }
  uint32_t nameError = 0;
  for (size_t i = 0; i < parts.names.size() && !nameError; ++i) {
    const Text& name = parts.names[i];
    bool last = i + 1 == parts.names.size();
    if (name == u"." || name == u".." || HasInvalidNameCharacter(name, allowWildcards && last))
      nameError = kErrorInvalidName;
    else if (name.size() > kMaxNameLength)
      nameError = kErrorFilenameTooLong;
  }
  struct stat st;
  if (nameError) {
    // A missing drive outranks a bad name; a bad name outranks a missing folder.
    const std::string drive = root_ + "/" + static_cast<char>(parts.drive);
    t.error = stat(drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ? kErrorPathNotFound : nameError;
    return t;
  }
  const std::optional<std::string> resolved = ResolveFolder(parts);
  if (!resolved) {
    t.error = kErrorPathNotFound;
    return t;
  }
  t.trailingSeparator = parts.trailingSeparator;
  const std::string& folder = *resolved;
  if (parts.names.empty()) {
    t.root = t.exists = t.directory = true;
    t.host = folder;
    return t;
  }
  t.lastName = parts.names.back();
  std::optional<std::string> entry;
  if (!HasWildcard(t.lastName)) entry = FindEntry(folder, t.lastName);
  t.host = folder + "/" + (entry ? *entry : ToUtf8(t.lastName));
  if (entry && stat(t.host.c_str(), &st) == 0) {
    t.exists = true;
    t.directory = S_ISDIR(st.st_mode);
    t.readOnly = !(st.st_mode & S_IWUSR);
    t.size = static_cast<uint64_t>(st.st_size);
    auto kept = keptAttributes_.find(t.host.substr(root_.size() + 1));
    if (kept != keptAttributes_.end()) t.kept = kept->second;
  }
  return t;
}

uint32_t FileSystem::AttributesOf(const Target& t) const { return sim::AttributesOf(t.directory, t.readOnly, t.kept); }

void FileSystem::LoadKeptAttributes() {
  std::ifstream in(root_ + "/" + kKeptAttributesFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    uint32_t attributes = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16)) & kKeptAttributes;
    if (attributes) keptAttributes_[line.substr(tab + 1)] = attributes;
  }
}

void FileSystem::KeepAttributes(const std::string& host, uint32_t attributes) {
  const std::string key = host.substr(root_.size() + 1);
  attributes &= kKeptAttributes;
  auto it = keptAttributes_.find(key);
  if (attributes == (it == keptAttributes_.end() ? 0 : it->second)) return;
  if (attributes) keptAttributes_[key] = attributes;
  else keptAttributes_.erase(it);
  std::ostringstream text;
  for (const auto& [name, kept] : keptAttributes_) {
    char value[16];
    std::snprintf(value, sizeof value, "0x%x", kept);
    text << value << '\t' << name << '\n';
  }
  const std::string file = root_ + "/" + kKeptAttributesFile, temporary = file + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
  }
  std::rename(temporary.c_str(), file.c_str());
}

std::string FileSystem::HostPath(const Text& windowsPath) {
  Target t = Locate(windowsPath);
  return t.error ? std::string() : t.host;
}

bool FileSystem::InUse(const std::string& host) const {
  if (heldOpen_.count(host)) return true;
  for (const auto& [handle, file] : files_)
    if (file.host == host) return true;
  return false;
}

bool FileSystem::HoldOpen(const Text& path) {
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.device.empty()) return Fail(DeviceError(t.device));
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (t.directory) return Fail(kErrorAccessDenied);
  heldOpen_.insert(t.host);
  return true;
}

void FileSystem::Release(const Text& path) { heldOpen_.erase(Locate(path).host); }

// --- Attributes and folders.

uint32_t FileSystem::GetFileAttributes(const Text& path) {
  Target t = Locate(path);
  // A device answers as a plain file would.
  if (!t.error && !t.device.empty()) return kFileAttributeArchive;
  uint32_t error = t.error;
  if (!error && !t.exists) error = kErrorFileNotFound;
  if (!error && t.trailingSeparator && !t.directory) error = kErrorPathNotFound;
  if (error) {
    Fail(error);
    return kInvalidFileAttributes;
  }
  return AttributesOf(t);
}

bool FileSystem::SetFileAttributes(const Text& path, uint32_t attributes) {
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.device.empty()) return Fail(DeviceError(t.device));
  if (!t.exists) return Fail(kErrorFileNotFound);
  // Read-only is the owner-write bit of the host file; hidden and system are kept aside.
  struct stat st;
  if (stat(t.host.c_str(), &st) != 0) return Fail(SystemErrorOfErrno(errno));
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kFileAttributeReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(t.host.c_str(), mode) != 0) return Fail(SystemErrorOfErrno(errno));
  KeepAttributes(t.host, attributes);
  return true;
}

uint32_t FileSystem::FindFirstFileAttributes(const Text& path) {
  Target t = Locate(path, true);
  if (t.error || t.root || t.trailingSeparator || !t.device.empty()) {
    Fail(t.error ? t.error : kErrorFileNotFound);
    return kInvalidFileAttributes;
  }
  if (!HasWildcard(t.lastName)) {
    if (t.exists) return AttributesOf(t);
    Fail(kErrorFileNotFound);
    return kInvalidFileAttributes;
  }
  // The first match in the folder's listing: "." and ".." first (below the root), then the
  // names in case-insensitive order, as NTFS lists them.
  const std::string folder = t.host.substr(0, t.host.rfind('/'));
  const bool belowRoot = folder.size() > root_.size() + 2;
  std::vector<std::pair<Text, std::string>> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (!belowRoot && (name == "." || name == "..")) continue;
      names.emplace_back(FromUtf8(name), name);
    }
    closedir(dir);
  }
  auto rank = [](const Text& n) { return n == u"." ? 0 : n == u".." ? 1 : 2; };
  std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
    if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
    Text x = a.first, y = b.first;
    for (auto& c : x) c = FoldCase(c);
    for (auto& c : y) c = FoldCase(c);
    return x < y;
  });
  for (const auto& [name, hostName] : names) {
    if (!MatchesWildcard(t.lastName, name)) continue;
    struct stat st;
    const std::string host = folder + "/" + hostName;
    if (stat(host.c_str(), &st) != 0) continue;
    auto kept = keptAttributes_.find(host.substr(root_.size() + 1));
    return sim::AttributesOf(S_ISDIR(st.st_mode), !(st.st_mode & S_IWUSR),
                             kept == keptAttributes_.end() ? 0 : kept->second);
  }
  Fail(kErrorFileNotFound);
  return kInvalidFileAttributes;
}

bool FileSystem::CreateDirectory(const Text& path) {
  Target t = Locate(path, false, kMaxDirectoryPath);
  if (t.error) return Fail(t.error);
  // The name is taken by a device; Windows answers as for any name that exists (cmd's "md nul"
  // says "already exists"). A folder of that name can only be made through "\\?\".
  if (!t.device.empty()) return Fail(kErrorAlreadyExists);
  if (t.root) return Fail(kErrorAccessDenied);
  if (t.exists) return Fail(kErrorAlreadyExists);
  if (mkdir(t.host.c_str(), 0755) != 0) return Fail(SystemErrorOfErrno(errno));
  resolvedFolders_.clear();
  KeepAttributes(t.host, 0);
  return true;
}

bool FileSystem::RemoveDirectory(const Text& path) {
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.device.empty()) return Fail(DeviceError(t.device));
  if (t.root) return Fail(kErrorAccessDenied);
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (!t.directory) return Fail(kErrorDirectory);
  if (t.readOnly) return Fail(kErrorAccessDenied);
  if (Locate(settings_.currentDirectory).host == t.host) return Fail(kErrorSharingViolation);
  if (rmdir(t.host.c_str()) != 0) return Fail(errno == EEXIST ? kErrorDirNotEmpty : SystemErrorOfErrno(errno));
  resolvedFolders_.clear();
  KeepAttributes(t.host, 0);
  return true;
}

bool FileSystem::DeleteFile(const Text& path) {
  Target t = Locate(path);
  if (t.error) return Fail(t.error);
  if (!t.device.empty()) return Fail(DeviceError(t.device));
  if (!t.exists) return Fail(kErrorFileNotFound);
  if (t.directory || t.readOnly) return Fail(kErrorAccessDenied);
  if (InUse(t.host)) return Fail(kErrorSharingViolation);
  if (unlink(t.host.c_str()) != 0) return Fail(SystemErrorOfErrno(errno));
  if (freeSpace_) *freeSpace_ += t.size;
  KeepAttributes(t.host, 0);
  return true;
}

// A rename on one drive, as MoveFileExW without MOVEFILE_REPLACE_EXISTING: never over an
// existing name, never while a handle is open on the source.
bool FileSystem::MoveFile(const Text& from, const Text& to) {
  Target source = Locate(from);
  if (source.error) return Fail(source.error);
  if (!source.exists) return Fail(kErrorFileNotFound);
  if (source.root) return Fail(kErrorAccessDenied);
  Target target = Locate(to);
  if (target.error) return Fail(target.error);
  if (target.root) return Fail(kErrorAccessDenied);
  // Devices are not files on the drive: there is nothing to rename to or from.
  if (!source.device.empty() || !target.device.empty()) return Fail(kErrorAccessDenied);
  // Only a change of case may name the source itself.
  if (target.exists && target.host != source.host) return Fail(kErrorAlreadyExists);
  auto drive = [&](const std::string& host) { return host.substr(0, host.find('/', root_.size() + 1)); };
  if (drive(source.host) != drive(target.host)) return Fail(kErrorNotSameDevice);
  if (!source.directory && InUse(source.host)) return Fail(kErrorSharingViolation);
  const std::string newHost = target.host.substr(0, target.host.rfind('/') + 1) + ToUtf8(target.lastName);
  if (rename(source.host.c_str(), newHost.c_str()) != 0) return Fail(SystemErrorOfErrno(errno));
  if (source.directory) resolvedFolders_.clear();
  // Hidden and system attributes go with the item.
  if (source.kept != 0 && newHost != source.host) {
    KeepAttributes(source.host, 0);
    KeepAttributes(newHost, source.kept);
  }
  return true;
}

// --- Open files.

FileHandle FileSystem::CreateFile(const Text& path, FileOpen how) {
  Target t = Locate(path);
  if (!t.error && !t.device.empty()) return OpenDevice(t.device, how);
  uint32_t error = t.error;
  if (!error && how == FileOpen::CreateNew && t.exists) error = kErrorFileExists;
  if (!error && (t.root || (t.exists && t.directory))) error = kErrorAccessDenied;
  if (!error && t.trailingSeparator) error = t.exists ? kErrorPathNotFound : kErrorInvalidName;
  if (!error) {
    switch (how) {
      case FileOpen::ReadExisting:
        if (!t.exists) error = kErrorFileNotFound;
        break;
      case FileOpen::CreateAlways:
        // Over a hidden or system file CREATE_ALWAYS must ask for those attributes too; the
        // port asks for normal attributes.
        if (t.exists && (t.readOnly || (t.kept & kKeptAttributes))) error = kErrorAccessDenied;
        break;
      case FileOpen::CreateNew:
        if (t.exists) error = kErrorFileExists;
        break;
    }
  }
  if (!error && t.exists && InUse(t.host)) error = kErrorSharingViolation;
  if (error) {
    Fail(error);
    return kInvalidFile;
  }
  int flags = O_CLOEXEC;
  if (how == FileOpen::ReadExisting) flags |= O_RDONLY;
  else flags |= O_RDWR | O_CREAT | (t.exists ? O_TRUNC : O_EXCL);
  int fd = open(t.host.c_str(), flags, 0644);
  if (fd < 0) {
    Fail(SystemErrorOfErrno(errno));
    return kInvalidFile;
  }
  if (how != FileOpen::ReadExisting && t.exists && freeSpace_) *freeSpace_ += t.size;
  if (!t.exists) KeepAttributes(t.host, 0);  // nothing left from a file of that name
  // CREATE_ALWAYS over an existing file succeeds and says so.
  lastError_ = (how == FileOpen::CreateAlways && t.exists) ? kErrorAlreadyExists : kErrorSuccess;
  return NewFileHandle({fd, t.host, how != FileOpen::ReadExisting, 0});
}

// NUL is the null device: any disposition opens it, reads find nothing, writes vanish. The
// machine has no console (setup.exe is a GUI program), serial or printer port.
FileHandle FileSystem::OpenDevice(const Text& device, FileOpen how) {
  if (!EqualNoCase(device, u"NUL")) {
    Fail(kErrorFileNotFound);
    return kInvalidFile;
  }
  int fd = open("/dev/null", (how == FileOpen::ReadExisting ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    Fail(SystemErrorOfErrno(errno));
    return kInvalidFile;
  }
  lastError_ = kErrorSuccess;
  return NewFileHandle({fd, std::string(), how != FileOpen::ReadExisting, 0, true});
}

bool FileSystem::ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  OpenFile& f = it->second;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(f.fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(f.position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemErrorOfErrno(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  f.position += done;
  if (read) *read = static_cast<uint32_t>(done);
  return true;
}

bool FileSystem::WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  OpenFile& f = it->second;
  if (!f.writable) return Fail(kErrorAccessDenied);
  if (f.nullDevice) {
    if (written) *written = size;
    return true;
  }
  // What fits in the free space: the file may grow by at most that much. Without a limit
  // the file's size does not matter.
  uint64_t fileSize = 0;
  if (freeSpace_) {
    struct stat st;
    if (fstat(f.fd, &st) != 0) return Fail(SystemErrorOfErrno(errno));
    fileSize = static_cast<uint64_t>(st.st_size);
  }
  uint64_t fits = size;
  if (freeSpace_ && f.position + size > fileSize + *freeSpace_) {
    uint64_t limit = fileSize + *freeSpace_;
    fits = limit > f.position ? limit - f.position : 0;
  }
  size_t done = 0;
  bool ok = WriteAll(f.fd, static_cast<const char*>(data), static_cast<size_t>(fits), f.position, &done);
  uint32_t error = ok ? 0 : SystemErrorOfErrno(errno);
  if (freeSpace_) {
    uint64_t newSize = std::max(fileSize, f.position + done);
    *freeSpace_ -= std::min(*freeSpace_, newSize - fileSize);
  }
  f.position += done;
  if (written) *written = static_cast<uint32_t>(done);
  if (!error && fits < size) error = kErrorDiskFull;
  return error ? Fail(error) : true;
}

bool FileSystem::SetFilePointer(FileHandle file, int64_t offset) {
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  if (offset < 0) return Fail(kErrorNegativeSeek);
  it->second.position = static_cast<uint64_t>(offset);
  return true;
}

bool FileSystem::CloseHandle(FileHandle file) {
  auto it = files_.find(file);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  close(it->second.fd);
  files_.erase(it);
  return true;
}

// --- Whole files (links).

uint32_t FileSystem::ReadWholeFile(const Target& t, std::string* bytes) {
  if (t.error) return t.error;
  if (!t.device.empty()) return DeviceError(t.device);
  if (!t.exists) return kErrorFileNotFound;
  if (t.directory) return kErrorAccessDenied;
  if (InUse(t.host)) return kErrorSharingViolation;
  int fd = open(t.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemErrorOfErrno(errno);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) bytes->append(chunk, static_cast<size_t>(n));
  uint32_t error = n < 0 ? SystemErrorOfErrno(errno) : 0;
  close(fd);
  return error;
}

uint32_t FileSystem::WriteWholeFile(const Target& t, const std::string& bytes) {
  if (t.error) return t.error;
  if (!t.device.empty()) return DeviceError(t.device);
  if (t.root || (t.exists && (t.directory || t.readOnly))) return kErrorAccessDenied;
  if (t.trailingSeparator) return kErrorInvalidName;
  if (InUse(t.host)) return kErrorSharingViolation;
  const uint64_t oldSize = t.exists ? t.size : 0;
  if (freeSpace_ && bytes.size() > oldSize + *freeSpace_) return kErrorDiskFull;
  int fd = open(t.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SystemErrorOfErrno(errno);
  size_t done = 0;
  bool ok = WriteAll(fd, bytes.data(), bytes.size(), 0, &done);
  uint32_t error = ok ? 0 : SystemErrorOfErrno(errno);
  close(fd);
  if (freeSpace_) *freeSpace_ = *freeSpace_ + oldSize - std::min<uint64_t>(*freeSpace_ + oldSize, done);
  return error;
}

}  // namespace kestu::sim
