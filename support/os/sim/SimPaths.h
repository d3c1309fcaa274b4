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
//   - "\\server\share\" is the root of a network path.
Text FullPathName(TextView path, TextView currentDirectory, const std::function<Text(char16_t)>& driveDirectory);

// A full path taken apart: "C:\a\b\" is drive 'C', names {a, b}, with a trailing separator.
struct PathParts {
  char16_t drive = 0;  // upper-case drive letter; 0 for other forms (UNC, devices)
  std::vector<Text> names;
  bool trailingSeparator = false;
};
PathParts SplitFullPath(TextView fullPath);

// Characters no name may hold: < > : " | ? * and the controls below 32. FindFirstFile lets
// its pattern (the last name) hold * and ?.
bool HasInvalidNameCharacter(TextView name, bool allowWildcards);
bool HasWildcard(TextView name);

// FindFirstFile's matching of a name against a pattern of * and ?, without regard to case.
bool MatchesWildcard(TextView pattern, TextView name);

}  // namespace kestu::sim
