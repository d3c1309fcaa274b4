/*
 * Builds a plain-text report from a simulated machine's folder. PrintMachineReport opens the
 * folder as a SimWindows and passes it through the install tree, shell link and registry printers
 * in turn; the shell log is read straight from its file. Windows paths become host paths through
 * the machine before the disk is walked, and names found on disk are turned back into backslash
 * form for display. The printers share no state beyond the machine and the output stream, so their
 * call order sets only the order of the sections.
 */
#include "tools/setup-sim/MachineReport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/os/sim/RegistryViews.h"
#include "support/os/sim/ShellLinkFile.h"
#include "support/os/sim/SimRegistry.h"
#include "support/os/sim/SimWindows.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kProductKey[] = u"SOFTWARE\\Kestu";
constexpr char16_t kInstallDirValue[] = u"Install_Dir";
constexpr char16_t kDefaultInstallDir[] = u"C:\\Program Files\\Kestu";
constexpr char16_t kDefaultInstallDir64Bit[] = u"C:\\Program Files (x86)\\Kestu";
constexpr const char16_t* kLinkFolders[] = {u"C:\\Users\\Public\\Desktop",
                                            u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"};

// A file that cannot be opened gives an empty string, not an error; PrintShellExecuteLog relies on
// this when the machine has no log.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

Text Utf16Bytes(const std::vector<uint8_t>& data) { return FromUtf16Le(data.data(), data.size()); }

// A host path below `base` with backslashes, as Windows writes it.
std::string WindowsRelative(const fs::path& path, const fs::path& base) {
  // Works on the path text alone, so a symbolic link in either path is not resolved.
  std::string relative = path.lexically_relative(base).generic_string();
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return relative;
}

// Every entry below `folder`, sorted by byte value of the relative path (as `LC_ALL=C sort`).
std::vector<fs::path> SortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
  // Whole paths are compared, but all start with the same folder, so the order is that of the
  // relative parts. Since '-' (0x2D) sorts before '/' (0x2F), "css", "css-old" and "css/a.css"
  // come out in that order, with a sibling between a folder and its content.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });
  return entries;
}

bool IsFolder(const std::string& host) {
  // The error_code overload makes a missing or unreadable path count as no folder; the other
  // overload could throw and end the report.
  std::error_code ignored;
  return !host.empty() && fs::is_directory(host, ignored);
}

// The install folder as registered (HKLM\SOFTWARE\Kestu, Install_Dir, as setup names it), else
// the default one.
Text RegisteredInstallDir(const SimWindows& machine) {
  const sim::RegistryStore& registry = machine.Registry();
  if (sim::RegistryStore::Key* key = registry.Open(RegRoot::LocalMachine, machine.StoredKeyPath(RegRoot::LocalMachine, kProductKey)))
    if (sim::RegistryStore::Value* value = key->FindValue(kInstallDirValue))
      if (value->type == kRegSz) {
        Text text = Utf16Bytes(value->data);
        // Cuts at the first NUL, which registry strings normally carry at their end. Without one,
        // find gives npos and substr keeps the whole text. A value that is empty after the cut
        // falls through to the default folder.
        text = text.substr(0, text.find(u'\0'));
        if (!text.empty()) return text;
      }
  return machine.Kind() == MachineKind::Bits64 ? kDefaultInstallDir64Bit : kDefaultInstallDir;
}

void PrintInstallTree(SimWindows& machine, const Text& installDir, std::FILE* out) {
  std::fprintf(out, "-- install folder %s\n", ToUtf8(installDir).c_str());
  const std::string tree = machine.HostPath(installDir);
  if (!IsFolder(tree)) {
    std::fprintf(out, "   (not present)\n");
    return;
  }
  uint64_t files = 0, bytes = 0, folders = 0;
  for (const fs::path& entry : SortedEntries(tree)) {
    const std::string name = WindowsRelative(entry, tree);
    // symlink_status looks at the entry itself, so a link to a folder is listed in the other
    // branch with size 0 and counts neither as a folder nor as a file.
    if (fs::is_directory(fs::symlink_status(entry))) {
      ++folders;
      std::fprintf(out, "   %10s  %s\\\n", "", name.c_str());
    } else {
      const uint64_t size = fs::is_regular_file(fs::symlink_status(entry)) ? fs::file_size(entry) : 0;
      if (fs::is_regular_file(fs::symlink_status(entry))) ++files, bytes += size;
      std::fprintf(out, "   %10llu  %s\n", static_cast<unsigned long long>(size), name.c_str());
    }
  }
  std::fprintf(out, "   %llu files, %llu bytes, %llu subfolders\n", static_cast<unsigned long long>(files),
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(folders));
}

void PrintShellLinks(SimWindows& machine, std::FILE* out) {
  std::fprintf(out, "\n-- shell links\n");
  size_t links = 0;
  for (const char16_t* folder : kLinkFolders) {
    const std::string host = machine.HostPath(folder);
    if (!IsFolder(host)) continue;
    for (const fs::path& entry : SortedEntries(host)) {
      if (entry.extension() != ".lnk" || !fs::is_regular_file(fs::symlink_status(entry))) continue;
      // Counted before decoding, so a .lnk file that turns out not to be a shell link is still in
      // the total.
      ++links;
      std::fprintf(out, "   %s\\%s\n", ToUtf8(folder).c_str(), WindowsRelative(entry, host).c_str());
      const std::string bytes = Slurp(entry.string());
      const std::optional<sim::ShellLinkData> link =
          sim::DecodeShellLink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), machine.AnsiCodePage());
      if (!link) {
        std::fprintf(out, "       (not a shell link)\n");
        continue;
      }
      const std::pair<const char*, const Text*> fields[] = {
          {"Target", &link->target}, {"Description", &link->description}, {"Working directory", &link->workingDirectory}};
      for (const auto& [label, value] : fields)
        if (!value->empty()) std::fprintf(out, "       %-18s %s\n", label, ToUtf8(*value).c_str());
    }
  }
  std::fprintf(out, "   %zu links\n", links);
}

// Matches the word anywhere in the full key path, so subkeys of a matching key are reported too.
// Lowering only A-Z is safe on UTF-8, whose multi-byte characters use no bytes in that range.
bool NamesKestu(const Text& path) {
  std::string lower = ToUtf8(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("kestu") != std::string::npos;
}

// A value as its line in the export, on one line; an expandable text as the text it holds.
std::string ValueLine(const sim::RegistryStore::Value& value) {
  if (value.type == kRegExpandSz) {
    Text text = Utf16Bytes(value.data);
    text.erase(std::remove(text.begin(), text.end(), u'\0'), text.end());
    // "@" stands for a key's unnamed default value, as in .reg files.
    const std::string name = value.name.empty() ? "@" : "\"" + ToUtf8(value.name) + "\"";
    return name + "=expand:\"" + ToUtf8(text) + "\"";
  }
  std::string line = ToUtf8(sim::ExportedValueLine(value));
  // Joins wrapped lines: the five characters erased are the backslash, CR, LF and two spaces of
  // indent, so "hex:01,\" followed by "  02" becomes "hex:01,02".
  for (size_t wrap; (wrap = line.find("\\\r\n  ")) != std::string::npos;) line.erase(wrap, 5);
  return line;
}

// On a 64-bit machine: which view a key is in, and the name setup gives a key of its view.
std::string ViewNote(const Text& fullName) {
  RegRoot root;
  TextView path;
  if (!sim::SplitFullKeyName(fullName, &root, &path)) return "";
  const sim::KeyViews views = sim::ViewsOfStoredKey(root, path);
  switch (views.view) {
    case sim::RegistryView::Both: return "  (both views)";
    case sim::RegistryView::Only64Bit: return "  (64-bit view only)";
    case sim::RegistryView::Only32Bit:
      return "  (32-bit view: " + ToUtf8(sim::FullKeyName(root, views.pathIn32BitView)) + ")";
  }
  return "";
}

void PrintRegistry(const SimWindows& machine, std::FILE* out) {
  const bool bits64 = machine.Kind() == MachineKind::Bits64;
  std::fprintf(out, "\n-- registry values under Kestu keys%s\n",
               bits64 ? " (a 64-bit machine: setup sees the 32-bit view)" : "");
  size_t values = 0;
  machine.Registry().ForEachKey([&](const Text& path, const sim::RegistryStore::Key& key) {
    if (!NamesKestu(path)) return;
    // A matching key gets its heading even when it holds no values; the total below counts values,
    // not keys.
    std::fprintf(out, "   [%s]%s\n", ToUtf8(path).c_str(), bits64 ? ViewNote(path).c_str() : "");
    for (const auto& value : key.values) {
      std::fprintf(out, "      %s\n", ValueLine(value).c_str());
      ++values;
    }
  });
  std::fprintf(out, "   %zu values\n", values);
}

void PrintShellExecuteLog(const std::string& machineFolder, std::FILE* out) {
  const std::string log = Slurp(machineFolder + "/shell-execute.log");
  // With nothing logged the whole section is left out, heading included, unlike the other
  // sections, which print their heading regardless.
  if (log.empty()) return;
  std::fprintf(out, "\n-- asked of the shell\n");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) std::fprintf(out, "   %s\n", line.c_str());
}

}  // namespace

void PrintMachineReport(const std::string& machineFolder, std::FILE* out) {
  // Tested before SimWindows is constructed, so a folder without machine.ini is refused before
  // anything opens it as a machine.
  if (!fs::is_regular_file(machineFolder + "/machine.ini"))
    throw MachineFolderError(machineFolder + ": not a simulated machine (no machine.ini)");
  SimWindows machine(machineFolder);  // reads machine.ini, registry.reg and the registry's journal

  PrintInstallTree(machine, RegisteredInstallDir(machine), out);
  PrintShellLinks(machine, out);
  PrintRegistry(machine, out);
  PrintShellExecuteLog(machineFolder, out);
}

}  // namespace kestu
