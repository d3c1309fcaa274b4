#include "support/ShellLinkWriter.h"

#include "support/Errors.h"
#include "support/FileHelpers.h"

namespace kestu {

ShellLinkWriter::ShellLinkWriter(WindowsServices& os) : os_(os), link_(os.CreateShellLink()) {}

void ShellLinkWriter::CreateShortcut(const Text& target, const Text& workingFolder, const Text& group,
                                     const Text& description, const Text& linkName, int location) {
  link_->SetPath(target);
  link_->SetWorkingDirectory(workingFolder);

  if (location == kLinkDesktop) {
    folder_ = os_.GetSpecialFolderPath(kCsidlCommonDesktopDirectory);
  } else if (location == kLinkPrograms) {
    folder_ = os_.GetSpecialFolderPath(kCsidlCommonPrograms);
  }
  // Any other location reuses the folder of the previous lookup. Without a folder the link
  // would land in the root of the current drive: it is passed over instead.
  if (folder_.empty()) return;

  if (location == kLinkPrograms) {
    Text groupFolder = folder_ + u"\\" + group;
    if (!DirectoryExists(os_, groupFolder) && !os_.CreateDirectory(groupFolder))
      throw InOutError(os_.GetLastError());
  }

  link_->SetDescription(description);
  link_->Save(folder_ + u"\\" + linkName);  // a link that cannot be saved is passed over
}

}  // namespace kestu
