// Files and folders of the simulated machine, over the host's files below the machine folder.
//
// Files behave as on Windows 7: case-insensitive names that keep the case they were made with,
// Windows path rules (see SimPaths.h), Win32 error codes, no sharing between open handles,
// and read-only files (the host file's owner-write bit) refused to writes and deletion even
// when the host process could write them. Also:
//  - paths without "\\?\" are limited to MAX_PATH (260, NUL included) after GetFullPathName:
//    longer ones fail with ERROR_PATH_NOT_FOUND; CreateDirectory's limit is MAX_PATH - 12 (248)
//    with ERROR_FILENAME_EXCED_RANGE;
//  - "\\?\X:\..." paths are taken verbatim (no '/', ".", "..", trailing dot or space rules; an
//    empty, "." or ".." name is invalid) up to 32767 characters; "\\?\UNC\..." is the network;
//  - a DOS device name as the last name (CON, NUL.txt, com1...) is the device, in any folder:
//    NUL is the null device; the machine has no console, serial or printer port;
//  - CREATE_ALWAYS (normal attributes) over a hidden or system file is refused.
// Hidden and system attributes, which host files cannot carry, are kept in file-attributes.txt
// in the machine folder. Free space, when limited, is shared by all drives; a file another
// program holds open is refused as one open here is.
//
// The calls here are the port's file calls without the fault plan (the facade counts them):
// each sets the error through the machine's last-error slot as the port's call does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "support/Text.h"
#include "support/os/WindowsServices.h"
#include "support/os/sim/SimMachineSettings.h"
#include "support/os/sim/SimPaths.h"

namespace kestu::sim {

class FileSystem {
 public:
  // `settings` gives the current folders; `lastError` is where the calls leave their error.
  FileSystem(std::string machineFolder, const MachineSettings& settings, uint32_t& lastError);
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Where a path leads on the host.
  struct Target {
    uint32_t error = 0;  // set when the path does not reach the folder that holds the item
    std::string host;    // the item: existing name, or the last name as it would be made
    bool exists = false;
    bool directory = false;
    bool readOnly = false;
    bool root = false;  // the drive's root folder
    bool trailingSeparator = false;
    uint64_t size = 0;
    Text lastName;
    Text device;        // a DOS device name ("nul"): no host item
    uint32_t kept = 0;  // hidden and system attributes of an existing item
  };
  // `maxPath` is the limit of a path without "\\?\", NUL included (CreateDirectory's is smaller).
  Target Locate(const Text& path, bool allowWildcards = false, size_t maxPath = kMaxPath);
  uint32_t AttributesOf(const Target& t) const;
  // GetFullPathNameW against the machine's current folders.
  Text FullPathName(const Text& path);
  std::string HostPath(const Text& windowsPath);

  uint32_t GetFileAttributes(const Text& path);
  bool SetFileAttributes(const Text& path, uint32_t attributes);
  uint32_t FindFirstFileAttributes(const Text& path);
  bool CreateDirectory(const Text& path);
  bool RemoveDirectory(const Text& path);
  bool DeleteFile(const Text& path);
  bool MoveFile(const Text& from, const Text& to);
  FileHandle CreateFile(const Text& path, FileOpen how);
  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read);
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written);
  bool SetFilePointer(FileHandle file, int64_t offset);
  bool CloseHandle(FileHandle file);

  // Whether a file is open here or held open by another program.
  bool InUse(const std::string& host) const;
  // Whole-file access for links: the Win32 error, 0 on success.
  uint32_t ReadWholeFile(const Target& t, std::string* bytes);
  uint32_t WriteWholeFile(const Target& t, const std::string& bytes);

  // Faults of the file system.
  void SetFreeSpace(uint64_t bytes) { freeSpace_ = bytes; }
  void ClearFreeSpaceLimit() { freeSpace_.reset(); }
  std::optional<uint64_t> FreeSpace() const { return freeSpace_; }
  bool HoldOpen(const Text& path);
  void Release(const Text& path);
  void ReleaseAll() { heldOpen_.clear(); }
  // Files this process has open (CreateFile without its CloseHandle); those HoldOpen marks are
  // another program's and do not count.
  size_t OpenFiles() const { return files_.size(); }

 private:
  struct OpenFile {
    int fd = -1;
    std::string host;
    bool writable = false;
    uint64_t position = 0;
    bool nullDevice = false;  // writes go nowhere and take no space
  };

  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }
  FileHandle OpenDevice(const Text& device, FileOpen how);
  FileHandle NewFileHandle(OpenFile file);
  // Hidden and system attributes (file-attributes.txt), by host path.
  void LoadKeptAttributes();
  void KeepAttributes(const std::string& host, uint32_t attributes);  // 0 forgets the entry
  std::optional<std::string> FindEntry(const std::string& folder, const Text& name) const;
  // The host folder of the drive and folder names of a path, through resolvedFolders_.
  std::optional<std::string> ResolveFolder(const PathParts& parts);

  std::string root_;
  const MachineSettings& settings_;
  uint32_t& lastError_;

  // Folders resolved before (drive letter and names as spelled -> host folder), checked with
  // one stat on use and dropped whenever a folder is made, removed or renamed.
  std::unordered_map<Text, std::string> resolvedFolders_;

  std::unordered_map<FileHandle, OpenFile> files_;
  FileHandle nextFile_ = 0x100;
  std::set<std::string> heldOpen_;
  std::map<std::string, uint32_t> keptAttributes_;  // host path below root_ -> hidden|system
  std::optional<uint64_t> freeSpace_;
};

}  // namespace kestu::sim
