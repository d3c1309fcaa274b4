#include "engine/Catalogue.h"

#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/Records.h"
#include "support/os/OwnedHandles.h"

namespace kestu {

namespace {

struct FolderGroup {
  TextView folder;
  std::array<TextView, 11> entries;  // unused slots stay empty and match nothing
};

// Walked in order; the first group holding the entry decides. The last three names of the
// first group belong to the product's updater and match no catalogue entry.
constexpr std::array<FolderGroup, 4> kFolderGroups = {{
    {u"\\Update\\", {u"KestuUpdateexe", u"KestuOldVersionini", u"KestuUpdateini", u"KestuOldFileListini"}},
    {u"\\WebPage\\",
     {u"Homehtm", u"Checkhtm", u"Opthtm", u"SafeOpthtm", u"Cleanhtm", u"Beahtm", u"Repairhtm", u"Toolshtm"}},
    {u"\\WebPage\\css\\", {u"stylecss"}},
    {u"\\WebPage\\images\\",
     {u"topgif", u"middlegif", u"bottomgif", u"lefttopgif", u"linegif", u"leftbottomgif", u"rightbottomgif",
      u"righttopgif", u"effortgif", u"Ipggif", u"FileCheckgif"}},
}};

constexpr TextView kInstallFolderItself = u"\\";

// The temporary record file is made with CreateNew after removing any file of that name, and
// decoded from the very handle that wrote it: no other process can put its own file in its
// place between the write and the decode (the temporary folder is writable by the user, the
// setup runs elevated).
FileHandle CreateTemporaryFile(WindowsServices& os, const Text& path) {
  DeleteIfExists(os, path);
  const FileHandle file = os.CreateFile(path, FileOpen::CreateNew);
  if (file == kInvalidFile) {
    const uint32_t error = os.GetLastError();
    throw EFCreateError(FileErrorMessage(u"Cannot create file", os, path, error));
  }
  return file;
}

void WriteAll(WindowsServices& os, FileHandle file, const uint8_t* data, uint32_t size) {
  uint32_t written = 0;
  if (size > 0 && (!os.WriteFile(file, data, size, &written) || written != size)) throw EWriteError(u"Stream write error");
}

void PlaceEntry(InstallContext& context, TextView entry, RecordMemory& memory, const TargetCreation& creation) {
  WindowsServices& os = context.os;
  InstallProgress& progress = context.progress;

  const uint8_t* record = nullptr;
  uint32_t recordSize = 0;
  if (!os.FindModuleResource(u"MY" + Text(entry), Text(entry), &record, &recordSize))
    throw EResNotFound(u"Resource " + Text(entry) + u" not found");

  const Text fileName = PayloadFileName(entry);
  progress.ShowStatus(u"正在抽取：" + Text(entry) + u".kestu");
  progress.ProcessMessages();

  const Text temporaryPath = context.tempDir + u"\\" + fileName;
  OwnedFile temporary(os, CreateTemporaryFile(os, temporaryPath));
  WriteAll(os, temporary.Get(), record, recordSize);
  if (!os.SetFilePointer(temporary.Get(), 0)) throw EReadError(u"Stream read error");

  progress.ShowStatus(u"正在解压缩：" + fileName);
  progress.ProcessMessages();

  // The record is decoded from the very handle that wrote it, in pieces: the decode holds the
  // decoded file and one input piece, never the record a second time. A file cut short decodes
  // as a cut-off record would.
  FileReadStream source(os, temporary.Get());
  UnpackToFile(os, context.installDir + PayloadFolder(entry) + fileName, source, memory, creation);
  // A record that did not decode, or a target that could not be written, leaves the
  // temporary file behind; only a placed entry removes it.
  temporary.Close();
  DeleteIfExists(os, temporaryPath);
}

}  // namespace

Text PayloadFileName(TextView entry) {
  const std::size_t stemLength = entry.size() > 3 ? entry.size() - 3 : 0;
  return Text(entry.substr(0, stemLength)) + u"." + Text(entry.substr(stemLength));
}

Text PayloadFolder(TextView entry) {
  for (const FolderGroup& group : kFolderGroups)
    for (TextView name : group.entries)
      if (!name.empty() && name == entry) return Text(group.folder);
  return Text(kInstallFolderItself);
}

void CreateSubDirs(WindowsServices& os, const Text& installDir) {
  for (TextView subDir : SubDirs) CheckInstallDir(os, installDir + Text(subDir));
}

void ExtractPayloadEntry(InstallContext& context, TextView entry, RecordMemory& memory,
                         const TargetCreation& creation) {
  // Every entry that was begun counts 2 on the bar, the failing one too.
  try {
    PlaceEntry(context, entry, memory, creation);
  } catch (...) {
    context.progress.StepBar(2);
    throw;
  }
  context.progress.StepBar(2);
}

}  // namespace kestu
