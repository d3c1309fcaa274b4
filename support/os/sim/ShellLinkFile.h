// Shell link (.lnk) files in the MS-SHLLINK binary format, as the simulated shell link object
// saves them, and a reader for what they hold.
//
// Layout written (all numbers little-endian):
//
//   ShellLinkHeader, 76 bytes
//     0   HeaderSize       4  0x0000004C
//     4   LinkCLSID       16  {00021401-0000-0000-C000-000000000046}
//     20  LinkFlags        4  HasLinkInfo 0x02 (target is a drive path), HasName 0x04,
//                             HasRelativePath 0x08 (target is not a drive path),
//                             HasWorkingDir 0x10, IsUnicode 0x80
//     24  FileAttributes   4  of the target when it exists (0x20 file, 0x10 folder), else 0
//     28  CreationTime     8  0 (FILETIME; not kept)
//     36  AccessTime       8  0
//     44  WriteTime        8  0
//     52  FileSize         4  of the target when it is a file, else 0
//     56  IconIndex        4  0
//     60  ShowCommand      4  1 (SW_SHOWNORMAL)
//     64  HotKey           2  0
//     66  Reserved         10 0
//   LinkInfo (HasLinkInfo)
//     0   LinkInfoSize                   4
//     4   LinkInfoHeaderSize             4  0x24 (the Unicode offsets are present)
//     8   LinkInfoFlags                  4  VolumeIDAndLocalBasePath 0x01
//     12  VolumeIDOffset                 4  0x24
//     16  LocalBasePathOffset            4
//     20  CommonNetworkRelativeLinkOffset 4 0
//     24  CommonPathSuffixOffset         4
//     28  LocalBasePathOffsetUnicode     4
//     32  CommonPathSuffixOffsetUnicode  4
//     VolumeID: VolumeIDSize 4 (0x11), DriveType 4 (3, fixed), DriveSerialNumber 4,
//               VolumeLabelOffset 4 (0x10), label "" (one NUL byte)
//     LocalBasePath: the target in the ANSI code page, NUL-terminated
//     CommonPathSuffix: "" (one NUL byte)
//     LocalBasePathUnicode: the target in UTF-16LE, NUL-terminated
//     CommonPathSuffixUnicode: "" (one NUL character)
//   StringData, each a 2-byte character count and UTF-16LE characters without NUL, in this
//   order when present: NAME_STRING (description), RELATIVE_PATH (a target that is not a
//   drive path), WORKING_DIR
//   ExtraData: the terminal block (4 zero bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/Text.h"

namespace kestu::sim {

struct ShellLinkData {
  Text target;
  Text workingDirectory;
  Text description;
  uint32_t targetAttributes = 0;  // FILE_ATTRIBUTE_* of the target, 0 when unknown
  uint32_t targetSize = 0;
};

std::vector<uint8_t> EncodeShellLink(const ShellLinkData& link, uint32_t ansiCodePage);

// Reads target, working folder and description back (from the Unicode parts where present,
// also from links with a LinkTargetIDList or extra data blocks); empty for what is not a link.
std::optional<ShellLinkData> DecodeShellLink(const uint8_t* data, size_t size, uint32_t ansiCodePage);

}  // namespace kestu::sim
