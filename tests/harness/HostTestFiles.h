// Host files of the host tests: fresh folders removed on the way out, whole files read.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestu {

// Where test folders go. Machines are made and removed by the hundred: a memory file system
// (when there is one and TMPDIR does not say otherwise) keeps that quick.
inline std::filesystem::path HostScratchRoot() {
  std::error_code error;
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A fresh folder for one test, removed with all it holds on the way out (kept when
// KESTU_KEEP_MACHINES is set, for a look afterwards).
class HostTempFolder {
 public:
  // A new folder named after `prefix` and a unique suffix.
  explicit HostTempFolder(const std::string& prefix) {
    std::string pattern = (HostScratchRoot() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = pattern;
  }
  ~HostTempFolder() {
    if (std::getenv("KESTU_KEEP_MACHINES")) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  HostTempFolder(const HostTempFolder&) = delete;
  HostTempFolder& operator=(const HostTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // A path inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadHostBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file and folder below `folder` by its relative path: a file's bytes, or "(folder)".
inline std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files[std::filesystem::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? ReadHostBytes(entry.path()) : "(folder)";
  return files;
}

// A file of the source tree (the build's own, found through KESTU_SOURCE_DIR).
inline std::string ReadSourceFile(const std::string& relative) {
  return ReadHostBytes(std::filesystem::path(KESTU_SOURCE_DIR) / relative);
}

}  // namespace kestu
