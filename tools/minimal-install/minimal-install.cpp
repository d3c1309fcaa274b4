// kestu-minimal-install: the least work that places the 46 payload files, as the yardstick of
// the Wine benchmark. For each record in catalogue order it finds the resource, inflates it
// with zlib in one call and writes the file with CreateFileW and one WriteFile.
//
//   kestu-minimal-install FOLDER
//
// It says READY and waits for a line on its input before the work, and DONE and waits again
// after it, so that whoever measures it can read its processor time around the work alone
// (the start of the process and of Wine left out, as they are for setup.exe's run).
#include <windows.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/os/win32/WinText.h"

namespace {

void Say(const char* line) {
  DWORD written = 0;
  std::string text = std::string(line) + "\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Blocks until a line (or the end) arrives on the input: a wait that costs no processor time.
void WaitForLine() {
  char c = 0;
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr) && read == 1 && c != '\n') {
  }
}

int Fail(const char* what, const kestu::Text& path) {
  std::string line = std::string("FAIL ") + what + " ";
  for (char16_t c : path) line += c < 0x80 ? static_cast<char>(c) : '?';
  Say(line.c_str());
  return 1;
}

// The folder and each of its parents below the install folder.
void MakeFolders(const kestu::Text& installDir) {
  CreateDirectoryW(kestu::Wide(installDir), nullptr);
  for (kestu::TextView subDir : kestu::SubDirs) {
    for (size_t cut = subDir.find(u'\\', 1);; cut = subDir.find(u'\\', cut + 1)) {
      CreateDirectoryW(kestu::Wide(installDir + kestu::Text(subDir.substr(0, cut))), nullptr);
      if (cut == kestu::TextView::npos) break;
    }
  }
}

int PlacePayload(const kestu::Text& installDir) {
  MakeFolders(installDir);
  std::vector<Bytef> decoded;
  for (kestu::TextView entry : kestu::PayloadNames) {
    const kestu::Text type = u"MY" + kestu::Text(entry);
    const kestu::Text name(entry);
    const kestu::Text target = installDir + kestu::PayloadFolder(entry) + kestu::PayloadFileName(entry);
    HRSRC found = FindResourceW(nullptr, kestu::Wide(name), kestu::Wide(type));
    const Bytef* record = found ? static_cast<const Bytef*>(LockResource(LoadResource(nullptr, found))) : nullptr;
    const DWORD recordSize = found ? SizeofResource(nullptr, found) : 0;
    if (!record || recordSize < 4) return Fail("no record", name);

    uLongf size = record[0] | record[1] << 8 | record[2] << 16 | static_cast<uLongf>(record[3]) << 24;
    if (decoded.size() < size) decoded.resize(size);
    if (uncompress(decoded.data(), &size, record + 4, recordSize - 4) != Z_OK) return Fail("cannot inflate", name);

    HANDLE file = CreateFileW(kestu::Wide(target), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot create", target);
    DWORD written = 0;
    const BOOL wrote = size == 0 || WriteFile(file, decoded.data(), static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    if (!wrote || written != size) return Fail("cannot write", target);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    Say("usage: kestu-minimal-install FOLDER");
    return 2;
  }
  Say("READY");
  WaitForLine();
  const int status = PlacePayload(kestu::FromWide(argv[1]));
  if (status == 0) Say("DONE");
  WaitForLine();
  return status;
}
