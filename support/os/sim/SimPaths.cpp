#include "support/os/sim/SimPaths.h"

namespace kestu::sim {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t UpperDrive(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Normalises the names after a root ("C:\" or "\\"): see FullPathName.
Text NormaliseBelowRoot(Text root, TextView rest) {
  std::vector<Text> names;
  size_t start = 0;
  bool trailing = !rest.empty() && IsSeparator(rest.back());
  std::vector<TextView> pieces;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || IsSeparator(rest[i])) {
      if (i > start) pieces.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    Text name(pieces[i]);
    bool last = i + 1 == pieces.size() && !trailing;
    if (name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    if (last) {
      while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
      if (name.empty()) {
        trailing = true;
        continue;
      }
    } else if (name.back() == u'.') {
      name.pop_back();
      if (name.empty()) continue;
    }
    names.push_back(std::move(name));
  }
  Text out = std::move(root);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += u'\\';
    out += names[i];
  }
  if (trailing && !names.empty()) out += u'\\';
  return out;
}

bool EqualAscii(TextView a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (FoldCase(a[i]) != FoldCase(static_cast<char16_t>(b[i]))) return false;
  return i == a.size() && !b[i];
}

}  // namespace

Text DeviceName(TextView name) {
  // The device part ends at the first period; spaces before it do not count.
  TextView base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (EqualAscii(base, device)) return Text(base);
  if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9' &&
      (EqualAscii(base.substr(0, 3), "COM") || EqualAscii(base.substr(0, 3), "LPT")))
    return Text(base);
  return {};
}

VerbatimPath SplitVerbatimPath(TextView path) {
  VerbatimPath v;
  if (path.size() < 4 || path.substr(0, 4) != u"\\\\?\\") return v;
  v.isVerbatim = true;
  TextView rest = path.substr(4);
  if (rest.size() >= 4 && EqualAscii(rest.substr(0, 4), "UNC\\")) {
    v.unc = true;
    return v;
  }
  // Only "X:" followed by a backslash or the end names a drive; "C:/x" is one name in the
  // device namespace, which holds no such device.
  if (rest.size() < 2 || !IsDriveLetter(rest[0]) || rest[1] != u':' || (rest.size() > 2 && rest[2] != u'\\')) return v;
  v.drive = UpperDrive(rest[0]);
  if (rest.size() <= 3) return v;
  rest = rest.substr(3);
  v.trailingSeparator = rest.back() == u'\\';
  if (v.trailingSeparator) rest.remove_suffix(1);
  for (size_t start = 0;;) {
    size_t end = rest.find(u'\\', start);
    v.names.emplace_back(rest.substr(start, end == TextView::npos ? TextView::npos : end - start));
    if (end == TextView::npos) break;
    start = end + 1;
  }
  return v;
}

namespace {

Text FullPathOf(TextView path, TextView currentDirectory, const std::function<Text(char16_t)>& driveDirectory) {
  if (path.empty()) return {};
  Text p(path);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  if (p.size() >= 4 && p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'?' || p[2] == u'.') && p[3] == u'\\')
    return NormaliseBelowRoot(p.substr(0, 4), TextView(p).substr(4));
  if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    // \\server\share\ is the root of a network path; ".." stops there.
    size_t server = p.find(u'\\', 2);
    size_t share = server == Text::npos ? Text::npos : p.find(u'\\', server + 1);
    if (share == Text::npos) return p;
    return NormaliseBelowRoot(p.substr(0, share + 1), TextView(p).substr(share + 1));
  }
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == u':') {
    if (p.size() >= 3 && p[2] == u'\\') return NormaliseBelowRoot(p.substr(0, 3), TextView(p).substr(3));
    // Drive-relative: against that drive's current folder.
    Text base;
    if (currentDirectory.size() >= 2 && UpperDrive(currentDirectory[0]) == UpperDrive(p[0]))
      base = Text(currentDirectory);
    else
      base = driveDirectory(UpperDrive(p[0]));
    if (base.size() < 3 || !IsDriveLetter(base[0]) || base[1] != u':' || base[2] != u'\\') base = Text{p[0], u':', u'\\'};
    if (p.size() == 2) return FullPathOf(base, currentDirectory, driveDirectory);
    if (base.back() != u'\\') base += u'\\';
    return FullPathOf(base + p.substr(2), currentDirectory, driveDirectory);
  }
  Text current(currentDirectory);
  if (current.size() < 3 || !IsDriveLetter(current[0]) || current[1] != u':' || current[2] != u'\\') current = u"C:\\";
  if (p[0] == u'\\') return NormaliseBelowRoot(current.substr(0, 3), TextView(p).substr(1));
  if (current.back() != u'\\') current += u'\\';
  return FullPathOf(current + p, currentDirectory, driveDirectory);
}

}  // namespace

Text FullPathName(TextView path, TextView currentDirectory, const std::function<Text(char16_t)>& driveDirectory) {
  Text full = FullPathOf(path, currentDirectory, driveDirectory);
  // A device name in a drive's folder is the device, whatever the folder.
  if (full.size() < 3 || !IsDriveLetter(full[0]) || full[1] != u':' || full.back() == u'\\') return full;
  Text device = DeviceName(TextView(full).substr(full.rfind(u'\\') + 1));
  return device.empty() ? full : u"\\\\.\\" + device;
}

PathParts SplitFullPath(TextView fullPath) {
  PathParts parts;
  if (fullPath.size() < 3 || !IsDriveLetter(fullPath[0]) || fullPath[1] != u':' || fullPath[2] != u'\\') return parts;
  parts.drive = UpperDrive(fullPath[0]);
  size_t start = 3;
  for (size_t i = 3; i <= fullPath.size(); ++i) {
    if (i == fullPath.size() || fullPath[i] == u'\\') {
      if (i > start) parts.names.emplace_back(fullPath.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.trailingSeparator = fullPath.size() > 3 && fullPath.back() == u'\\';
  return parts;
}

bool HasWildcard(TextView name) { return name.find_first_of(u"*?") != TextView::npos; }

bool HasInvalidNameCharacter(TextView name, bool allowWildcards) {
  for (char16_t c : name) {
    if (c < 32) return true;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|':
        return true;
      case u'*': case u'?':
        if (!allowWildcards) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

bool MatchesWildcard(TextView pattern, TextView name) {
  // Iterative glob match with one back-track point for the last '*'.
  size_t p = 0, n = 0, starP = TextView::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != TextView::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace kestu::sim
