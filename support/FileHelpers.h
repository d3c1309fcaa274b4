// Folder and file helpers.
#pragma once

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

// True when a folder exists under `path` (GetFileAttributesW with the directory bit).
bool DirectoryExists(WindowsServices& os, const Text& path);
// True when a file (not a folder) exists under `path`.
bool FileExists(WindowsServices& os, const Text& path);

// Makes every missing level of `path`, top down (ForceDirectories). EInOutError
// "Unable to create directory" (code 3) for an empty text.
bool ForceDirectories(WindowsServices& os, const Text& path);

// True when a folder exists under `dirPath` at the end, making missing levels; never raises.
bool CheckInstallDir(WindowsServices& os, const Text& dirPath);

// Deletes the file when one exists; never raises, reports nothing.
void DeleteIfExists(WindowsServices& os, const Text& filePath);

// FileErrorMessage (support/Errors.h) for `path` on this machine: its full path and the
// system's text for `error`.
Text FileErrorMessage(TextView what, WindowsServices& os, const Text& path, uint32_t error);

}  // namespace kestu
