#include "engine/ShortcutSet.h"

namespace kestu {

void CreateShortcutSet(ShellLinkWriter& links, const Text& installDir) {
  for (const ShortcutRow& row : Shortcuts)
    links.CreateShortcut(installDir + Text(row.targetSuffix), installDir + Text(row.workingSuffix), Text(row.group),
                         Text(row.description), Text(row.linkName), row.location);
}

}  // namespace kestu
