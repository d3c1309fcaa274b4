// The simulated machine's registry: keys and typed values under the predefined roots, kept in
// the machine folder as a regedit export ("registry.reg").
//
// The file is what regedit writes and imports: UTF-16LE with a byte-order mark, CR LF breaks,
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kestu]
//   @="default value"
//   "Install_Dir"="C:\\Program Files\\Kestu"
//   "Readme"=hex(2):43,00,3a,00,...,00,00
//   "Count"=dword:0000000a
//
// one section per key (parents before children, subkeys in case-insensitive order, every key
// of a root in the file even when empty), values in the order they were made, a blank line
// after each key.
//   - REG_SZ: "text" with \ and " escaped as \\ and \", when its data is a NUL-terminated
//     string without inner NULs and line breaks; otherwise hex(1):
//   - REG_DWORD of 4 bytes: dword:0000000a (8 lower-case hex digits)
//   - REG_BINARY: hex:01,02; every other type: hex(<type in hex>):.. (hex(2) expandable string,
//     hex(7) multi-string, hex(b) qword, hex(0) none), the bytes as stored (UTF-16LE for texts,
//     their NULs included)
//   - hex lists wrap as regedit wraps them: a line ends after the comma that brings it to 77
//     characters or more, with "\" and CR LF; the next line begins with two spaces.
// Reading takes that format (also REGEDIT4 and UTF-8), "[-key]" and "name"=- deletions,
// comments (;) and continuation lines. It loads every line it can read and reports the first
// one it cannot (or a wrong header or encoding): saving such a registry would lose that line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu::sim {

class RegistryStore {
 public:
  struct Value {
    Text name;  // empty: the key's default value
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
  };
  struct Key {
    Text name;
    std::vector<std::unique_ptr<Key>> subkeys;  // in case-insensitive order of name
    std::vector<Value> values;                  // in the order they were made

    Key* Subkey(TextView name) const;
    Key* AddSubkey(TextView name);
    Value* FindValue(TextView name);
  };

  RegistryStore();

  Key* Root(RegRoot root);

  // The key at `path` below `root` (levels separated by backslashes, empty levels ignored);
  // null when a level is missing. Create makes every missing level and says whether it did.
  Key* Open(RegRoot root, TextView path) const;
  Key* Create(RegRoot root, TextView path, bool* created);

  // A regedit export of every root (UTF-16LE bytes with the byte-order mark).
  std::string Export() const;
  // Adds what a .reg file holds. Returns why the bytes are not a regedit export ("line 3:
  // ..."), or the empty text when every line was read; unreadable lines are skipped.
  std::string Import(std::string_view bytes);
  // Every key that has a section in the export, in its order, with its full path
  // ("HKEY_LOCAL_MACHINE\SOFTWARE\Kestu").
  void ForEachKey(const std::function<void(const Text& path, const Key& key)>& visit) const;

 private:
  // A "[key]" or "[-key]" line: *current becomes the key it opens (made when missing), or
  // null for a deletion. False when the line names no key of a known root.
  bool ImportSection(TextView line, Key** current);

  struct RootKey {
    RegRoot root;
    const char16_t* name;
    std::unique_ptr<Key> key;
  };
  std::vector<RootKey> roots_;
};

// A key's full name, "HKEY_LOCAL_MACHINE\SOFTWARE\Kestu", from its root and the path below it.
Text FullKeyName(RegRoot root, TextView path);
// The root and the path below it of a full name (the root's long or short name, any case);
// false when it begins with no root's name.
bool SplitFullKeyName(TextView fullName, RegRoot* root, TextView* path);

// The levels of a key path separated by backslashes, empty levels left out.
std::vector<TextView> SplitKeyPath(TextView path);

// The value's line in the export, hex lists wrapped as regedit wraps them.
Text ExportedValueLine(const RegistryStore::Value& value);

// The journal of registry changes ("registry.journal" beside registry.reg) is a regedit file
// too: the export's header, then one record per change in the order the changes were made,
// each a section with at most one value and its closing blank line:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kestu]                 a key made
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kestu]                 a value set (its key made when missing)
//   "Install_Dir"="C:\\Program Files\\Kestu"
//
// Importing registry.reg and then the journal gives the registry. Records only make keys and
// set values, so importing the journal again over that result changes nothing.

// The header a journal begins with (UTF-16LE bytes with the byte-order mark).
std::string JournalHeader();
// One record: the key at `path` below `root`, and `value` when not null (UTF-16LE bytes).
std::string JournalRecord(RegRoot root, TextView path, const RegistryStore::Value* value);
// How many leading bytes of a journal are its header and whole records: a record cut short
// (its process ended while appending) is left out, as is a header cut short (0). Null when the
// bytes do not begin with the header.
std::optional<size_t> WholeJournalLength(std::string_view bytes);

}  // namespace kestu::sim
