// Windows path rules for the simulated machine: how a path text becomes a full path, how a
// full path is taken apart, which names are valid and how FindFirstFile patterns match.
#pragma once

#include <functional>
#include <vector>

#include "support/Text.h"

namespace kestu::sim {

// GetFullPathNameW. `currentDirectory` is the process's current folder ("C:\" or "C:\dir");
// `driveDirectory(letter)` gives the current folder remembered for another drive, or the empty
// text when there is none (then its root is used). Empty for an empty path.
//   - '/' counts as '\'; runs of separators collapse; "." is dropped, ".." climbs (never above
//     the root);
//   - an inner name ending in a period loses that one period;
//   - the last name loses all its trailing periods and spaces;
//   - "C:name" is relative to drive C's current folder, "\name" to the current drive's root;
//   - "\\server\share\" is the root of a network path;
//   - "\\?\" and "\\.\" paths are normalised after that prefix (the file calls themselves take
//     "\\?\" paths verbatim: see VerbatimPath);
//   - a last name that is a DOS device name (see DeviceName) gives "\\.\NAME".
Text FullPathName(TextView path, TextView currentDirectory, const std::function<Text(char16_t)>& driveDirectory);

// A full path taken apart: "C:\a\b\" is drive 'C', names {a, b}, with a trailing separator.
struct PathParts {
  char16_t drive = 0;  // upper-case drive letter; 0 for other forms (UNC, devices)
  std::vector<Text> names;
  bool trailingSeparator = false;
};
PathParts SplitFullPath(TextView fullPath);

// The limits of the file calls on a full path without the "\\?\" prefix, terminating NUL
// included: MAX_PATH, and MAX_PATH - 12 for CreateDirectory (room for an 8.3 name below it).
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxDirectoryPath = kMaxPath - 12;
// "\\?\" paths: the limit of a counted NT string, in characters.
constexpr size_t kMaxVerbatimPath = 32767;

// The device that a name stands for in any folder: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
// in any case, also with an extension or trailing spaces before it ("nul.txt", "con .log").
// Returns the device name as written ("nul"), or empty when the name is an ordinary one.
Text DeviceName(TextView name);

// A "\\?\" path, taken as the file calls take it: no '/' conversion, no "." or ".." folding,
// no trimming. `isVerbatim` false when the path lacks the prefix.
struct VerbatimPath {
  bool isVerbatim = false;
  bool unc = false;           // "\\?\UNC\server\share\..."
  char16_t drive = 0;         // upper-case letter of "\\?\X:\..."; 0 when the rest names no drive
  std::vector<Text> names;    // between single backslashes; may hold empty names, "." or ".."
  bool trailingSeparator = false;
};
VerbatimPath SplitVerbatimPath(TextView path);

// Characters no name may hold: < > : " | ? * and the controls below 32. FindFirstFile lets
// its pattern (the last name) hold * and ?.
bool HasInvalidNameCharacter(TextView name, bool allowWildcards);
bool HasWildcard(TextView name);

// FindFirstFile's matching of a name against a pattern of * and ?, without regard to case.
bool MatchesWildcard(TextView pattern, TextView name);

}  // namespace kestu::sim
