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
      case RegWrite::StringWhenAbsent: {
        // A value of another type is no text to keep: it is rewritten, as carry-over reads it
        // as absent. One that cannot be looked at is left as it is.
        const RegTextState state = RegTextKind(os, root, key, true, name);
        if (state == RegTextState::Absent || state == RegTextState::NotText)
          RegWriteString(os, root, key, true, name, data);
        break;
      }
    }
  }
}

}  // namespace kestu
