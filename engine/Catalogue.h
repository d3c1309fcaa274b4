// The payload catalogue: the 46 entries in install order, the five subfolders made before
// them, where each entry's file goes, and how one entry is placed.
#pragma once

#include <array>
#include <cstddef>

#include "engine/InstallRun.h"
#include "support/Records.h"
#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

constexpr std::size_t kPayloadCount = 46;

// A payload entry is the file's stem followed by its three-letter extension without the dot;
// it names both the resource (type "MY" + entry, name entry) and the installed file.
inline constexpr std::array<TextView, kPayloadCount> PayloadNames = {
    u"whatsnewtxt",      u"KestuVersionini",   u"KestuConfigini",     u"Kestuexe",
    u"CPUdll",           u"KestuCheckdll",     u"KestuCleandll",      u"Resourcesdll",
    u"Zipdll",           u"KestuNetdll",       u"KestuLibrarydll",    u"BugReportexe",
    u"KestuCmdexe",      u"KestuTaskMgrexe",   u"KestuCleanexe",      u"KestuCleanListdat",
    u"KestuShortCutexe", u"KestuRegCleanexe",  u"KestuSplitterexe",   u"KestuActiveXdat",
    u"IEManagerexe",     u"KestuStartRunexe",  u"ServicesManagerexe", u"KestuUpdateexe",
    u"Uninstallexe",     u"Lisensetxt",        u"Homehtm",            u"stylecss",
    u"topgif",           u"middlegif",         u"bottomgif",          u"lefttopgif",
    u"linegif",          u"leftbottomgif",     u"rightbottomgif",     u"righttopgif",
    u"effortgif",        u"Ipggif",            u"FileCheckgif",       u"Checkhtm",
    u"Opthtm",           u"SafeOpthtm",        u"Cleanhtm",           u"Beahtm",
    u"Repairhtm",        u"Toolshtm",
};

// Made under the install folder before the first entry. \WebPage comes into being as the
// parent of \WebPage\css; \Backup and \ShortCuts stay empty.
inline constexpr std::array<TextView, 5> SubDirs = {
    u"\\Update", u"\\Backup", u"\\ShortCuts", u"\\WebPage\\css", u"\\WebPage\\images",
};

// "Kestuexe" -> "Kestu.exe": the last three characters become the extension.
Text PayloadFileName(TextView entry);

// The destination folder suffix of an entry, beginning and ending with a backslash
// ("\Update\", "\WebPage\", "\WebPage\css\", "\WebPage\images\", or "\").
Text PayloadFolder(TextView entry);

// Makes the five subfolders; a folder that cannot be made is not reported here (the entry
// that needs it fails to be written later).
void CreateSubDirs(WindowsServices& os, const Text& installDir);

// Places one entry: resource -> temporary file -> decoded target, with its two captions and
// message passes; advances the bar by 2 also when a step fails (the error then leaves).
// The decode (the decoded file, zlib's state and one input piece) takes its buffers from `memory`;
// `creation` is told around the creation of the entry's file.
void ExtractPayloadEntry(InstallContext& context, TextView entry, RecordMemory& memory,
                         const TargetCreation& creation = {});

}  // namespace kestu
