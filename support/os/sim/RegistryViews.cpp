#include "support/os/sim/RegistryViews.h"

#include <vector>

#include "support/os/sim/SimRegistry.h"

namespace kestu::sim {

namespace {

// Windows 7's keys affected by WOW64. HKLM\SOFTWARE is redirected (to SOFTWARE\Wow6432Node);
// below it these keys are shared.
constexpr const char16_t* kSharedSoftwareKeys[] = {
    u"SOFTWARE\\Classes",
    u"SOFTWARE\\Clients",
    u"SOFTWARE\\Microsoft\\COM3",
    u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\Current",
    u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\Readers",
    u"SOFTWARE\\Microsoft\\Cryptography\\Services",
    u"SOFTWARE\\Microsoft\\CTF\\SystemShared",
    u"SOFTWARE\\Microsoft\\CTF\\TIP",
    u"SOFTWARE\\Microsoft\\DFS",
    u"SOFTWARE\\Microsoft\\Driver Signing",
    u"SOFTWARE\\Microsoft\\EnterpriseCertificates",
    u"SOFTWARE\\Microsoft\\EventSystem",
    u"SOFTWARE\\Microsoft\\MSMQ",
    u"SOFTWARE\\Microsoft\\Non-Driver Signing",
    u"SOFTWARE\\Microsoft\\Notepad\\DefaultFonts",
    u"SOFTWARE\\Microsoft\\OLE",
    u"SOFTWARE\\Microsoft\\RAS",
    u"SOFTWARE\\Microsoft\\RPC",
    u"SOFTWARE\\Microsoft\\Shared Tools\\MSInfo",
    u"SOFTWARE\\Microsoft\\SystemCertificates",
    u"SOFTWARE\\Microsoft\\TermServLicensing",
    u"SOFTWARE\\Microsoft\\Transaction Server",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Console",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    u"SOFTWARE\\Policies",
    u"SOFTWARE\\RegisteredApplications",
};
// In each of the Classes keys (HKEY_CLASSES_ROOT shows the two merged) these class keys are
// redirected, to a Wow6432Node below the Classes key.
struct ClassesKey {
  RegRoot root;
  const char16_t* path;
};
constexpr ClassesKey kClassesKeys[] = {
    {RegRoot::LocalMachine, u"SOFTWARE\\Classes"},
    {RegRoot::CurrentUser, u"Software\\Classes"},
    {RegRoot::ClassesRoot, u""},
};
constexpr const char16_t* kRedirectedClassKeys[] = {u"CLSID", u"DirectShow", u"Interface", u"Media Type",
                                                    u"MediaFoundation"};

// One key of those lists; `nodeBelow` is where Wow6432Node goes for a redirected key.
struct Wow64Key {
  RegRoot root;
  Text path;
  bool redirected;
  Text nodeBelow;
};

const std::vector<Wow64Key>& Wow64Keys() {
  static const std::vector<Wow64Key> keys = [] {
    std::vector<Wow64Key> all{{RegRoot::LocalMachine, u"SOFTWARE", true, u"SOFTWARE"}};
    for (const char16_t* path : kSharedSoftwareKeys) all.push_back({RegRoot::LocalMachine, path, false, {}});
    for (const ClassesKey& classes : kClassesKeys)
      for (const char16_t* name : kRedirectedClassKeys) {
        const Text parent = classes.path;
        all.push_back({classes.root, parent.empty() ? Text(name) : parent + u"\\" + name, true, parent});
      }
    return all;
  }();
  return keys;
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
  std::vector<TextView> levels = SplitKeyPath(path);
  const Wow64Key* nearest = nullptr;
  size_t nearestDepth = 0;
  for (const Wow64Key& key : Wow64Keys()) {
    if (key.root != root) continue;
    const std::vector<TextView> keyLevels = SplitKeyPath(key.path);
    if (LevelsBegin(levels, keyLevels) && (!nearest || keyLevels.size() > nearestDepth)) {
      nearest = &key;
      nearestDepth = keyLevels.size();
    }
  }
  if (nearest && nearest->redirected) {
    const size_t at = SplitKeyPath(nearest->nodeBelow).size();
    if (at >= levels.size() || !EqualNoCase(levels[at], kWow64Node))
      levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(at), TextView(kWow64Node));
  }
  return Joined(levels);
}

KeyViews ViewsOfStoredKey(RegRoot root, TextView storedPath) {
  const std::vector<TextView> levels = SplitKeyPath(storedPath);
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
