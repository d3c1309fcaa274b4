// The profile calls of the simulated machine: GetPrivateProfileStringW and
// WritePrivateProfileStringW over ProfileDocument (SimProfile.h, where the file's rules are),
// with the files found as the file calls find them (SimFileSystem.h).
//
// A profile file named without a folder lives in the Windows folder. The last file parsed is
// kept until its host file changes (identity, size, change time), one file, as Windows caches
// one. Windows rewrites the profile file in place (no new file, no rename): the space a longer
// content needs is taken before any byte changes, so a disk that is full refuses the write and
// the earlier content stays whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/os/sim/SimFileSystem.h"
#include "support/os/sim/SimProfile.h"

namespace kestu::sim {

class ProfileFiles {
 public:
  ProfileFiles(FileSystem& files, const MachineSettings& settings, uint32_t& lastError)
      : files_(files), settings_(settings), lastError_(lastError) {}

  // The port's calls without the fault plan (the facade counts them).
  uint32_t GetString(const char16_t* section, const char16_t* key, TextView defaultValue, char16_t* buffer,
                     uint32_t size, const Text& file);
  bool WriteString(const char16_t* section, const char16_t* key, const char16_t* value, const Text& file);

 private:
  Text ProfilePath(const Text& file) const;
  // The parsed profile file at `t` (read and parsed only when the file changed since the last
  // call), or null with *error set.
  std::shared_ptr<ProfileDocument> ProfileOf(const FileSystem::Target& t, uint32_t* error);
  uint32_t WriteInPlace(const FileSystem::Target& t, const std::string& bytes);
  bool Fail(uint32_t code) {
    lastError_ = code;
    return false;
  }

  FileSystem& files_;
  const MachineSettings& settings_;
  uint32_t& lastError_;

  struct Cache {
    std::string host;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0;
    uint32_t codePage = 0;
    std::shared_ptr<ProfileDocument> document;
  };
  Cache cache_;
};

}  // namespace kestu::sim
