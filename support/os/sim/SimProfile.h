// Private-profile ("INI") files as the simulated Windows reads and writes them.
//
// The file is kept as its lines. Lines the call does not change are written back byte for
// byte (blank lines, comments, lines before the first section, odd spacing, LF-only breaks);
// only a changed line is written afresh, as "name=value" (keeping its line break), and a new
// line is "name=value" with CR LF.
//
// Reading (GetPrivateProfileStringW):
//   - a section header is a line whose first non-blank character is '[' and that holds a ']';
//     its name is the text up to the last ']', without surrounding blanks;
//   - a key line is any other non-blank line that does not start with ';' (a comment); the key
//     is the text before its first '=', the value the text after it, both without surrounding
//     blanks; a line without '=' is a key without value (listed nowhere, reads as absent);
//   - names match without regard to case; only the first section of a name is searched;
//   - a value (or default) of two or more characters that starts and ends with the same
//     quotation mark (' or ") is returned without the pair;
//   - a default loses its trailing spaces (all but its first character);
//   - buffers are filled and counted as the system does: a value is cut to size-1 characters;
//     a list of names (null key: the section's keys; null section: the section names) ends in
//     a double NUL, and a list cut short returns size-2.
// Writing (WritePrivateProfileStringW):
//   - a read-only file refuses every write, even one that would change nothing;
//   - the value loses its leading blanks; a key whose value is already that text is left alone;
//   - an existing key's line becomes "<key as in the file>=<value>" in its place;
//   - a new key goes after the last non-blank line of the first section of that name;
//   - a new section goes at the end of the file as "[section]" and "key=value" lines;
//   - a null key removes every section of that name with its lines; a null value removes
//     the key's line.
// Encoding: a file starting with the UTF-16LE byte-order mark is UTF-16LE throughout; any other
// file is in the ANSI code page. Any bytes parse: nothing in a file makes a call fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Text.h"

namespace kestu::sim {

class ProfileDocument {
 public:
  // An empty (new) ANSI file.
  explicit ProfileDocument(uint32_t codePage) : codePage_(codePage) {}
  static ProfileDocument Parse(std::string bytes, uint32_t codePage);
  static ProfileDocument Parse(std::string_view bytes, uint32_t codePage) { return Parse(std::string(bytes), codePage); }
  std::string Serialize() const;

  // GetPrivateProfileStringW on this content. `defaultValue` has already lost its trailing
  // spaces (see TrimDefault); `buffer` holds `size` >= 1 characters.
  uint32_t GetString(const char16_t* section, const char16_t* key, TextView defaultValue, char16_t* buffer,
                     uint32_t size) const;

  // Each returns true when the content changed.
  bool SetValue(TextView section, TextView key, TextView value);
  bool DeleteKey(TextView section, TextView key);
  bool DeleteSection(TextView section);

 private:
  // A line is a range of the file's bytes and where its name and value sit in its text; only
  // a line written afresh, or an ANSI line beyond ASCII, keeps its text (in texts_). So a big
  // file costs its bytes and a few dozen bytes a line.
  enum class Kind : uint8_t { Blank, Comment, Header, Entry };
  static constexpr uint32_t kNoText = UINT32_MAX;
  struct Line {
    uint64_t raw = 0;          // first byte of the line in bytes_
    uint64_t rawLength = 0;    // without its break
    uint8_t breakLength = 0;   // bytes of its break as read (LF or CR LF, encoded); 0: none
    Kind kind = Kind::Blank;
    bool edited = false;       // written afresh from its text
    bool hasValue = false;     // the key line holds '='
    uint32_t text = kNoText;   // index in texts_, or kNoText: the text is the bytes decoded
    uint32_t nameAt = 0, nameLength = 0;    // header or key name, in the line's text
    uint32_t valueAt = 0, valueLength = 0;  // key value
  };
  struct Range {
    size_t begin;  // first line of the section's body
    size_t end;    // one past its last line
    size_t header; // the header line; npos for the lines before the first header
  };

  TextView LineText(const Line& line, Text& scratch) const;
  TextView Name(const Line& line, Text& scratch) const;
  TextView Value(const Line& line, Text& scratch) const;
  static void Classify(Line& line, TextView text);
  std::vector<Range> Sections() const;
  const Range* FindSection(const std::vector<Range>& sections, TextView name) const;
  Line MakeLine(Text text);
  std::string Encode(TextView text) const;

  uint32_t codePage_;
  bool utf16_ = false;
  std::string bytes_;        // the file as read (after the byte-order mark)
  std::vector<Text> texts_;  // texts of the lines that keep theirs
  std::vector<Line> lines_;
};

// The default as GetPrivateProfileStringW uses it: trailing spaces removed, the first
// character always kept.
TextView TrimDefault(TextView defaultValue);
// lstrcpynW: at most size-1 characters and a NUL; returns the count copied.
uint32_t CopyTruncated(char16_t* buffer, uint32_t size, TextView text);

}  // namespace kestu::sim
