// The product's real files as the build's payload: a folder holding the 46 files in the
// sub-folders where the install places them (Kestu.exe at the top, Update\KestuUpdate.exe,
// WebPage\css\style.css, ...). Names are matched as Windows matches them, ignoring case.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Records.h"

namespace kestu {

// One regular file found under the folder: its path relative to the folder with '/' between
// names (UTF-8), and its size.
struct FoundFile {
  std::string relative;
  uint64_t size;
};

struct PayloadSourcePlan {
  // Per catalogue entry, the found file that carries it (its relative path as found).
  std::array<std::string, kPayloadCount> files;
  // Found files that no entry names: listed, never carried.
  std::vector<std::string> extras;
  // Carried files that are empty although their kind is seldom empty (a page, a text): told, carried.
  std::vector<std::string> emptyFiles;
};

// Every fault of the folder at once: files missing, files too large for a record, names that
// differ only in case, empty programs and libraries; or, from the listing, links that leave the
// folder, loop back into it or lead nowhere. Nothing is built when it is thrown.
class PayloadSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where each entry's file is expected, relative to the folder ("WebPage/css/style.css").
std::string ExpectedRelativePath(TextView entry);

// The names one to a line, each line indented by two spaces and begun with a line break.
std::string JoinNames(const std::vector<std::string>& names);

// Matches the files found against the catalogue; throws PayloadSourceError.
PayloadSourcePlan MatchPayloadSource(const std::vector<FoundFile>& found);

// Lists the regular files under a host folder. Symbolic links are followed while they stay inside
// the folder (a link to a file counts as that file, a link to a folder is walked); a link that
// leads out of the folder, back into a folder it lies in, or to nothing is a fault, and so is
// anything that is neither a file nor a folder. Throws PayloadSourceError naming every fault, or
// when the folder cannot be read.
std::vector<FoundFile> ListFolder(const std::string& folder);

}  // namespace kestu
