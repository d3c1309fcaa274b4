#include "support/FileHelpers.h"

#include "support/Errors.h"

namespace kestu {

bool DirectoryExists(WindowsServices& os, const Text& path) {
  uint32_t attributes = os.GetFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) != 0;
}

bool FileExists(WindowsServices& os, const Text& path) {
  uint32_t attributes = os.GetFileAttributes(path);
  if (attributes != kInvalidFileAttributes) return (attributes & kFileAttributeDirectory) == 0;
  switch (os.GetLastError()) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorInvalidName:
      return false;
    default:
      // A file that is locked or shared exclusively: ask the directory instead.
      attributes = os.FindFirstFileAttributes(path);
      return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) == 0;
  }
}

// The parent part of a path: up to and including its last backslash or colon.
static Text ParentPart(const Text& path) {
  size_t cut = path.find_last_of(u"\\:");
  return cut == Text::npos ? Text() : path.substr(0, cut + 1);
}

bool ForceDirectories(WindowsServices& os, const Text& path) {
  if (path.empty()) throw EInOutError(u"Unable to create directory", kErrorPathNotFound);
  Text dir = path;
  if (dir.back() == u'\\') dir.pop_back();
  if (dir.size() < 3 || DirectoryExists(os, dir)) return true;
  Text parent = ParentPart(dir);
  if (parent == dir) return true;
  return ForceDirectories(os, parent) && os.CreateDirectory(dir);
}

bool CheckInstallDir(WindowsServices& os, const Text& dirPath) {
  try {
    if (DirectoryExists(os, dirPath)) return true;
    ForceDirectories(os, dirPath);
    // Only a folder that is really there counts: "Q:" on a missing drive makes nothing.
    return DirectoryExists(os, dirPath);
  } catch (const KestuError&) {
    return false;
  }
}

void DeleteIfExists(WindowsServices& os, const Text& filePath) {
  if (FileExists(os, filePath)) os.DeleteFile(filePath);
}

Text FileErrorMessage(TextView what, WindowsServices& os, const Text& path, uint32_t error) {
  return FileErrorMessage(what, os.GetFullPathName(path), os.SystemErrorText(error));
}

}  // namespace kestu
