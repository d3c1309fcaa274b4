#include "engine/Registration.h"

#include "support/Reg.h"

namespace kestu {

void RegisterProduct(WindowsServices& os, const Text& installDir) {
  constexpr RegRoot root = RegRoot::LocalMachine;
  for (const RegistrationRow& row : RegistrationRows) {
    const Text key(row.key);
    const Text name(row.name);
    const Text data = row.data == RegData::InstallFolderPlus ? installDir + Text(row.text) : Text(row.text);
    switch (row.write) {
      case RegWrite::String:
        RegWriteString(os, root, key, true, name, data);
        break;
      case RegWrite::ExpandString:
        RegWriteExpandString(os, root, key, true, name, data);
        break;
      case RegWrite::StringWhenAbsent:
        if (!RegValueExists(os, root, key, true, name)) RegWriteString(os, root, key, true, name, data);
        break;
    }
  }
}

}  // namespace kestu
