// The two views of the registry on 64-bit Windows 7 (WOW64). setup.exe is a 32-bit program: on
// a 64-bit machine the registry redirector shows it the 32-bit view, in which most of
// HKLM\SOFTWARE is stored under HKLM\SOFTWARE\Wow6432Node. Some keys below redirected ones are
// shared: one key seen in both views (HKLM\SOFTWARE\Classes, App Paths, Policies, ...).
//
// The rule, as Windows 7 and later have it (registry reflection, which Vista and earlier had,
// is gone there): the listed key nearest above a path, or the path itself, decides; a path below
// no listed key is shared. A redirected path gets "Wow6432Node" below the key where the
// redirection begins (HKLM\SOFTWARE\Kestu -> HKLM\SOFTWARE\Wow6432Node\Kestu;
// HKLM\SOFTWARE\Classes\CLSID\{...} -> HKLM\SOFTWARE\Classes\Wow6432Node\CLSID\{...}); a path that already
// names Wow6432Node there is taken as it is.
#pragma once

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu::sim {

inline constexpr char16_t kWow64Node[] = u"Wow6432Node";

// The key a 32-bit program reaches on 64-bit Windows 7 when it names `path` below `root`:
// the path as stored (levels as given, empty levels dropped; "Wow6432Node" inserted when
// redirected).
Text KeyPathFor32BitProgram(RegRoot root, TextView path);

// Which programs see a key stored at `storedPath` below `root` on 64-bit Windows 7.
enum class RegistryView { Both, Only64Bit, Only32Bit };
struct KeyViews {
  RegistryView view = RegistryView::Both;
  Text pathIn32BitView;  // what a 32-bit program names it, for Only32Bit and Both
};
KeyViews ViewsOfStoredKey(RegRoot root, TextView storedPath);

}  // namespace kestu::sim
