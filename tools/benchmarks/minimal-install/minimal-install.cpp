// kestu-minimal-install: the least work that places the 46 payload files, as the yardstick of
// the Wine benchmark. For each record in catalogue order it finds the resource, inflates it
// with zlib in one call and writes the file with CreateFileW and one WriteFile. Then, as a
// second yardstick, it writes the product's 13 links with the shell's link object (set path,
// description and working folder; save), each group folder made with CreateDirectoryW. And as
// a third, the temporary round trip the install makes for each record: the record written to a
// new file in the temporary folder, read back whole from the same handle, the file deleted.
//
//   kestu-minimal-install FOLDER
//
// It says READY and waits for a line on its input before the payload, PLACED and waits again
// before the links, LINKED and waits before the round trips, DONE and waits after them, so that
// whoever measures it can read its processor time around each piece of work alone (the start of
// the process and of Wine left out, as they are for setup.exe's run).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/ShortcutSet.h"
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

int RoundTripRecords() {
  wchar_t folder[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH + 1, folder)) return Fail("no temporary folder", u"");
  std::vector<BYTE> back;
  for (kestu::TextView entry : kestu::PayloadNames) {
    const kestu::Text name(entry);
    HRSRC found = FindResourceW(nullptr, kestu::Wide(name), kestu::Wide(u"MY" + name));
    const BYTE* record = found ? static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found))) : nullptr;
    const DWORD size = found ? SizeofResource(nullptr, found) : 0;
    if (!record) return Fail("no record", name);
    const kestu::Text temporary = kestu::FromWide(folder) + kestu::PayloadFileName(entry);
    HANDLE file = CreateFileW(kestu::Wide(temporary), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot create", temporary);
    if (back.size() < size) back.resize(size);
    DWORD done = 0, read = 0;
    const BOOL ok = WriteFile(file, record, size, &done, nullptr) && done == size &&
                    SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && ReadFile(file, back.data(), size, &read, nullptr) &&
                    read == size;
    CloseHandle(file);
    if (!ok || !DeleteFileW(kestu::Wide(temporary))) return Fail("cannot round-trip", temporary);
  }
  return 0;
}

kestu::Text CommonFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return kestu::FromWide(path);
}

int WriteLinks(const kestu::Text& installDir) {
  const kestu::Text desktop = CommonFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
  const kestu::Text programs = CommonFolder(CSIDL_COMMON_PROGRAMS);
  int status = 0;
  for (const kestu::ShortcutRow& row : kestu::Shortcuts) {
    const kestu::Text& folder = row.location == kestu::kLinkDesktop ? desktop : programs;
    if (!row.group.empty()) CreateDirectoryW(kestu::Wide(folder + u"\\" + kestu::Text(row.group)), nullptr);
    const kestu::Text link = folder + u"\\" + kestu::Text(row.linkName);
    IShellLinkW* shellLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shellLink)))) {
      status = Fail("no link object", link);
      break;
    }
    shellLink->SetPath(kestu::Wide(installDir + kestu::Text(row.targetSuffix)));
    shellLink->SetDescription(kestu::Wide(kestu::Text(row.description)));
    shellLink->SetWorkingDirectory(kestu::Wide(installDir + kestu::Text(row.workingSuffix)));
    IPersistFile* file = nullptr;
    HRESULT saved = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(saved)) {
      saved = file->Save(kestu::Wide(link), FALSE);
      file->Release();
    }
    shellLink->Release();
    if (FAILED(saved)) {
      status = Fail("cannot save", link);
      break;
    }
  }
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    Say("usage: kestu-minimal-install FOLDER");
    return 2;
  }
  // As setup.exe does at its start, outside the measured work.
  if (FAILED(OleInitialize(nullptr))) {
    Say("FAIL no OLE");
    return 1;
  }
  Say("READY");
  WaitForLine();
  const kestu::Text installDir = kestu::FromWide(argv[1]);
  int status = PlacePayload(installDir);
  if (status != 0) return status;
  Say("PLACED");
  WaitForLine();
  status = WriteLinks(installDir);
  if (status != 0) return status;
  Say("LINKED");
  WaitForLine();
  status = RoundTripRecords();
  if (status == 0) Say("DONE");
  WaitForLine();
  OleUninitialize();
  return status;
}
