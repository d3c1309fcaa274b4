#include "support/os/sim/RegistryViews.h"

#include <vector>

namespace kestu::sim {

namespace {

// The keys Windows 7 redirects or shares for 32-bit programs, below the roots it concerns.
// `nodeBelow` is where Wow6432Node goes for a redirected key.
struct Wow64Key {
  RegRoot root;
  const char16_t* path;
  bool redirected;
  const char16_t* nodeBelow;
};
constexpr RegRoot kLm = RegRoot::LocalMachine;
constexpr RegRoot kCu = RegRoot::CurrentUser;
constexpr RegRoot kCr = RegRoot::ClassesRoot;
constexpr Wow64Key kWow64Keys[] = {
    {kLm, u"SOFTWARE", true, u"SOFTWARE"},
    {kLm, u"SOFTWARE\\Classes", false, nullptr},
    {kLm, u"SOFTWARE\\Classes\\CLSID", true, u"SOFTWARE\\Classes"},
    {kLm, u"SOFTWARE\\Classes\\DirectShow", true, u"SOFTWARE\\Classes"},
    {kLm, u"SOFTWARE\\Classes\\Interface", true, u"SOFTWARE\\Classes"},
    {kLm, u"SOFTWARE\\Classes\\Media Type", true, u"SOFTWARE\\Classes"},
    {kLm, u"SOFTWARE\\Classes\\MediaFoundation", true, u"SOFTWARE\\Classes"},
    {kLm, u"SOFTWARE\\Clients", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\COM3", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\Current", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\Readers", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Cryptography\\Services", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\CTF\\SystemShared", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\CTF\\TIP", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\DFS", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Driver Signing", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\EnterpriseCertificates", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\EventSystem", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\MSMQ", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Non-Driver Signing", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Notepad\\DefaultFonts", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\OLE", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\RAS", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\RPC", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Shared Tools\\MSInfo", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\SystemCertificates", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\TermServLicensing", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Transaction Server", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Console", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontDpi", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontMapper", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\LanguagePack", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", false, nullptr},
    {kLm, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones", false, nullptr},
    {kLm, u"SOFTWARE\\Policies", false, nullptr},
    {kLm, u"SOFTWARE\\RegisteredApplications", false, nullptr},
    {kCu, u"Software\\Classes\\CLSID", true, u"Software\\Classes"},
    {kCu, u"Software\\Classes\\DirectShow", true, u"Software\\Classes"},
    {kCu, u"Software\\Classes\\Interface", true, u"Software\\Classes"},
    {kCu, u"Software\\Classes\\Media Type", true, u"Software\\Classes"},
    {kCu, u"Software\\Classes\\MediaFoundation", true, u"Software\\Classes"},
    // HKEY_CLASSES_ROOT shows the two Classes keys merged: the same keys are redirected there.
    {kCr, u"CLSID", true, u""},
    {kCr, u"DirectShow", true, u""},
    {kCr, u"Interface", true, u""},
    {kCr, u"Media Type", true, u""},
    {kCr, u"MediaFoundation", true, u""},
};

std::vector<TextView> Levels(TextView path) {
  std::vector<TextView> levels;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      if (i > start) levels.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return levels;
}

// Whether `prefix` is `levels` itself or levels above it.
bool LevelsBegin(const std::vector<TextView>& levels, const std::vector<TextView>& prefix) {
  if (prefix.size() > levels.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!EqualNoCase(levels[i], prefix[i])) return false;
  return true;
}

Text Joined(const std::vector<TextView>& levels) {
  Text path;
  for (TextView level : levels) {
    if (!path.empty()) path += u'\\';
    path += level;
  }
  return path;
}

}  // namespace

Text KeyPathFor32BitProgram(RegRoot root, TextView path) {
  std::vector<TextView> levels = Levels(path);
  const Wow64Key* nearest = nullptr;
  size_t nearestDepth = 0;
  for (const Wow64Key& key : kWow64Keys) {
    if (key.root != root) continue;
    const std::vector<TextView> keyLevels = Levels(key.path);
    if (LevelsBegin(levels, keyLevels) && (!nearest || keyLevels.size() > nearestDepth)) {
      nearest = &key;
      nearestDepth = keyLevels.size();
    }
  }
  if (nearest && nearest->redirected) {
    const size_t at = Levels(nearest->nodeBelow).size();
    if (at >= levels.size() || !EqualNoCase(levels[at], kWow64Node))
      levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(at), TextView(kWow64Node));
  }
  return Joined(levels);
}

KeyViews ViewsOfStoredKey(RegRoot root, TextView storedPath) {
  const std::vector<TextView> levels = Levels(storedPath);
  const Text stored = Joined(levels);
  // Below a Wow6432Node level: the 32-bit view's key when the path without that level leads a
  // 32-bit program here; otherwise a key of the 64-bit view that no redirection reaches.
  bool belowNode = false;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (!EqualNoCase(levels[i], kWow64Node)) continue;
    belowNode = true;
    std::vector<TextView> named = levels;
    named.erase(named.begin() + static_cast<std::ptrdiff_t>(i));
    const Text name = Joined(named);
    if (KeyPathFor32BitProgram(root, name) == stored) return {RegistryView::Only32Bit, name};
  }
  if (!belowNode && KeyPathFor32BitProgram(root, stored) == stored) return {RegistryView::Both, stored};
  return {RegistryView::Only64Bit, {}};
}

}  // namespace kestu::sim
