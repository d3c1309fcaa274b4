#include "support/os/sim/SimRegistry.h"

#include <algorithm>

namespace kestu::sim {

namespace {

constexpr size_t kHexLineLimit = 77;  // regedit breaks a hex list once a line reaches this
constexpr char kByteOrderMark[] = "\xFF\xFE";
constexpr char16_t kExportHeader[] = u"Windows Registry Editor Version 5.00\r\n\r\n";

// Case-insensitive order of key names, as the registry keeps subkeys.
bool NameLess(TextView a, TextView b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}


bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

TextView Trim(TextView s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 1 to 8 hex digits, the whole text.
bool ParseHex32(TextView s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char16_t c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

Text Escape(TextView s) {
  Text out;
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out;
}

// Reads a quoted text starting at s[0] == '"'; *rest gets what follows the closing quote.
bool ParseQuoted(TextView s, Text* out, TextView* rest) {
  out->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
      *out += s[++i];
    } else if (s[i] == u'"') {
      *rest = s.substr(i + 1);
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

bool OnlyCommentLeft(TextView rest) {
  rest = Trim(rest);
  return rest.empty() || rest[0] == u';';
}

const char16_t kHexDigits[] = u"0123456789abcdef";

Text HexByte(uint8_t b) { return Text{kHexDigits[b >> 4], kHexDigits[b & 15]}; }

// A REG_SZ that regedit can write between quotes and read back to the same bytes.
bool IsPlainString(const RegistryStore::Value& v) {
  if (v.type != kRegSz || v.data.size() < 2 || v.data.size() % 2) return false;
  size_t units = v.data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = static_cast<char16_t>(v.data[2 * i] | v.data[2 * i + 1] << 8);
    if ((c == 0) != (i + 1 == units) || c == u'\r' || c == u'\n') return false;
  }
  return true;
}

Text ValueLine(const RegistryStore::Value& v) {
  Text line = v.name.empty() ? Text(u"@=") : u"\"" + Escape(v.name) + u"\"=";
  if (IsPlainString(v)) {
    const Text text = FromUtf16Le(v.data.data(), v.data.size() - 2);  // without its NUL
    return line + u"\"" + Escape(text) + u"\"";
  }
  if (v.type == kRegDword && v.data.size() == 4) {
    line += u"dword:";
    for (int i = 3; i >= 0; --i) line += HexByte(v.data[static_cast<size_t>(i)]);
    return line;
  }
  Text prefix = u"hex:";
  if (v.type != kRegBinary) {
    Text digits;
    uint32_t t = v.type;
    do {
      digits.insert(digits.begin(), kHexDigits[t & 15]);
      t >>= 4;
    } while (t);
    prefix = u"hex(" + digits + u"):";
  }
  size_t lineLength = line.size() + prefix.size();
  line += prefix;
  for (size_t i = 0; i < v.data.size(); ++i) {
    line += HexByte(v.data[i]);
    if (i + 1 == v.data.size()) break;
    line += u',';
    lineLength += 3;
    if (lineLength >= kHexLineLimit) {
      line += u"\\\r\n  ";
      lineLength = 2;
    }
  }
  return line;
}

void ExportKey(Text& out, const Text& path, const RegistryStore::Key& key, bool withSection) {
  if (withSection) {
    out += u"[" + path + u"]\r\n";
    for (const auto& v : key.values) out += ValueLine(v) + u"\r\n";
    out += u"\r\n";
  }
  for (const auto& sub : key.subkeys) ExportKey(out, path + u"\\" + sub->name, *sub, true);
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || (extra == 1 && c < 0xC2) || (c == 0xF4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) > 0x8F) || c > 0xF4)
      return false;
    if (i + extra >= s.size() + (extra ? 0 : 1)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (extra == 2) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return false;  // overlong, surrogate
    }
    if (extra == 3 && c == 0xF0 && static_cast<unsigned char>(s[i + 1]) < 0x90) return false;
    i += extra + 1;
  }
  return true;
}

// The file's text; *problem says why the bytes are no text of either encoding.
Text DecodeFile(std::string_view bytes, std::string* problem) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2) *problem = "UTF-16 text with an odd number of bytes";
    return FromUtf16Le(bytes.data() + 2, bytes.size() - 2);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!ValidUtf8(bytes)) *problem = "neither UTF-16 with a byte-order mark nor UTF-8 text";
  return FromUtf8(bytes);
}

struct RootName {
  RegRoot root;
  const char16_t* name;
  const char16_t* shortName;
};
constexpr RootName kRootNames[] = {
    {RegRoot::ClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {RegRoot::CurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {RegRoot::LocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {RegRoot::Users, u"HKEY_USERS", u"HKU"},
};

}  // namespace

std::vector<TextView> SplitKeyPath(TextView path) {
  std::vector<TextView> names;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      if (i > start) names.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

Text ExportedValueLine(const RegistryStore::Value& value) { return ValueLine(value); }

static void VisitKeys(const Text& path, const RegistryStore::Key& key, bool withSection,
                      const std::function<void(const Text&, const RegistryStore::Key&)>& visit) {
  if (withSection) visit(path, key);
  for (const auto& sub : key.subkeys) VisitKeys(path + u"\\" + sub->name, *sub, true, visit);
}

void RegistryStore::ForEachKey(const std::function<void(const Text& path, const Key& key)>& visit) const {
  for (const auto& r : roots_) VisitKeys(r.name, *r.key, !r.key->values.empty(), visit);
}

RegistryStore::Key* RegistryStore::Key::Subkey(TextView name) const {
  for (const auto& sub : subkeys)
    if (EqualNoCase(sub->name, name)) return sub.get();
  return nullptr;
}

RegistryStore::Key* RegistryStore::Key::AddSubkey(TextView name) {
  auto at = std::find_if(subkeys.begin(), subkeys.end(), [&](const auto& sub) { return NameLess(name, sub->name); });
  auto key = std::make_unique<Key>();
  key->name = Text(name);
  return subkeys.insert(at, std::move(key))->get();
}

RegistryStore::Value* RegistryStore::Key::FindValue(TextView name) {
  for (auto& v : values)
    if (EqualNoCase(v.name, name)) return &v;
  return nullptr;
}

RegistryStore::RegistryStore() {
  for (const auto& r : kRootNames) roots_.push_back({r.root, r.name, std::make_unique<Key>()});
}

RegistryStore::Key* RegistryStore::Root(RegRoot root) {
  for (auto& r : roots_)
    if (r.root == root) return r.key.get();
  return nullptr;
}

RegistryStore::Key* RegistryStore::Open(RegRoot root, TextView path) const {
  Key* key = nullptr;
  for (const auto& r : roots_)
    if (r.root == root) key = r.key.get();
  for (TextView name : SplitKeyPath(path)) {
    if (!key) break;
    key = key->Subkey(name);
  }
  return key;
}

RegistryStore::Key* RegistryStore::Create(RegRoot root, TextView path, bool* created) {
  *created = false;
  Key* key = Root(root);
  for (TextView name : SplitKeyPath(path)) {
    if (!key) break;
    Key* sub = key->Subkey(name);
    if (!sub) {
      sub = key->AddSubkey(name);
      *created = true;
    }
    key = sub;
  }
  return key;
}

std::string RegistryStore::Export() const {
  Text text = kExportHeader;
  for (const auto& r : roots_) ExportKey(text, r.name, *r.key, !r.key->values.empty());
  return std::string(kByteOrderMark, 2) + ToUtf16Le(text);
}

std::string JournalHeader() { return std::string(kByteOrderMark, 2) + ToUtf16Le(kExportHeader); }

Text FullKeyName(RegRoot root, TextView path) {
  Text name;
  for (const auto& r : kRootNames)
    if (r.root == root) name = r.name;
  if (!path.empty()) name += u"\\" + Text(path);
  return name;
}

bool SplitFullKeyName(TextView fullName, RegRoot* root, TextView* path) {
  const size_t cut = fullName.find(u'\\');
  const TextView rootName = fullName.substr(0, cut);
  for (const auto& n : kRootNames)
    if (EqualNoCase(rootName, n.name) || EqualNoCase(rootName, n.shortName)) {
      *root = n.root;
      *path = cut == TextView::npos ? TextView() : fullName.substr(cut + 1);
      return true;
    }
  return false;
}

std::string JournalRecord(RegRoot root, TextView path, const RegistryStore::Value* value) {
  Text text = u"[" + FullKeyName(root, path) + u"]\r\n";
  if (value) text += ValueLine(*value) + u"\r\n";
  return ToUtf16Le(text + u"\r\n");
}

std::optional<size_t> WholeJournalLength(std::string_view bytes) {
  const std::string header = JournalHeader();
  if (bytes.size() < header.size())
    return header.compare(0, bytes.size(), bytes) == 0 ? std::optional<size_t>(0) : std::nullopt;
  if (bytes.compare(0, header.size(), header) != 0) return std::nullopt;
  // The header and every record end with a blank line, and nothing else holds one: the last
  // CR LF CR LF on a character boundary ends the last whole record (the header's at least).
  static constexpr std::string_view kRecordEnd("\r\0\n\0\r\0\n\0", 8);
  size_t at = bytes.rfind(kRecordEnd);
  while (at % 2 != 0) at = bytes.rfind(kRecordEnd, at - 1);
  return at + kRecordEnd.size();
}

namespace {

// The data of a value line: "text", dword:..., hex:... or hex(type):... with its
// continuation lines (which advance *line). False for anything else.
bool ParseValueData(TextView data, const std::vector<TextView>& lines, size_t* line, RegistryStore::Value* value) {
  if (!data.empty() && data[0] == u'"') {
    Text text;
    TextView after;
    if (!ParseQuoted(data, &text, &after) || !OnlyCommentLeft(after)) return false;
    value->type = kRegSz;
    const std::string bytes = ToUtf16Le(text + u'\0');
    value->data.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (data.substr(0, 6) == u"dword:") {
    TextView digits = data.substr(6);
    uint32_t v = 0;
    if (!ParseHex32(Trim(digits.substr(0, digits.find(u';'))), &v)) return false;
    value->type = kRegDword;
    for (int b = 0; b < 4; ++b) value->data.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return true;
  }
  if (data.substr(0, 3) != u"hex") return false;
  TextView typeText = data.substr(3);
  value->type = kRegBinary;
  if (!typeText.empty() && typeText[0] == u'(') {
    size_t close = typeText.find(u')');
    if (close == TextView::npos || !ParseHex32(typeText.substr(1, close - 1), &value->type)) return false;
    typeText = typeText.substr(close + 1);
  }
  if (typeText.empty() || typeText[0] != u':') return false;
  Text list(Trim(typeText.substr(1)));
  while (!list.empty() && list.back() == u'\\' && *line + 1 < lines.size()) {
    list.pop_back();
    list += Trim(lines[++*line]);
  }
  // Two hex digits per byte, separated by commas; a comment may end the list.
  size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && IsBlank(list[pos])) ++pos;
    if (pos == list.size() || list[pos] == u';') break;
    int hi = HexDigit(list[pos]);
    int lo = pos + 1 < list.size() ? HexDigit(list[pos + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    value->data.push_back(static_cast<uint8_t>(hi << 4 | lo));
    pos += 2;
    while (pos < list.size() && IsBlank(list[pos])) ++pos;
    if (pos < list.size() && list[pos] == u',') ++pos;
    else if (pos < list.size() && list[pos] != u';') return false;
  }
  return true;
}

}  // namespace

bool RegistryStore::ImportSection(TextView line, Key** current) {
  *current = nullptr;
  size_t close = line.rfind(u']');
  if (close == TextView::npos || !OnlyCommentLeft(line.substr(close + 1))) return false;
  TextView inner = line.substr(1, close - 1);
  const bool remove = !inner.empty() && inner[0] == u'-';
  if (remove) inner.remove_prefix(1);
  RegRoot root;
  TextView path;
  if (!SplitFullKeyName(inner, &root, &path)) return false;
  if (!remove) {
    bool created = false;
    *current = Create(root, path, &created);
    return true;
  }
  std::vector<TextView> names = SplitKeyPath(path);
  if (names.empty()) return false;
  TextView last = names.back();
  names.pop_back();
  Key* parent = Root(root);
  for (TextView n : names)
    if (parent) parent = parent->Subkey(n);
  if (parent)
    parent->subkeys.erase(std::remove_if(parent->subkeys.begin(), parent->subkeys.end(),
                                         [&](const auto& k) { return EqualNoCase(k->name, last); }),
                          parent->subkeys.end());
  return true;
}

std::string RegistryStore::Import(std::string_view bytes) {
  std::string problem;
  const Text text = DecodeFile(bytes, &problem);
  std::vector<TextView> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n') {
      lines.push_back(TextView(text).substr(start, i - start));
      start = i + 1;
    }
  }
  auto note = [&](size_t line, const char* what) {
    if (problem.empty()) problem = "line " + std::to_string(line + 1) + ": " + what;
  };
  const TextView header = lines.empty() ? TextView() : Trim(lines[0]);
  if (header != u"Windows Registry Editor Version 5.00" && header != u"REGEDIT4")
    note(0, "not the header of a regedit export (\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\")");

  Key* current = nullptr;  // the key of the last section; values outside one are skipped
  bool inDeletion = false; // values under a "[-key]" section are ignored, as regedit does
  for (size_t i = 1; i < lines.size(); ++i) {
    TextView line = Trim(lines[i]);
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      if (!ImportSection(line, &current)) note(i, "a key line that names no key of a known root");
      inDeletion = !current && line.size() > 1 && line[1] == u'-';
      continue;
    }
    if (!current) {
      if (!inDeletion) note(i, "a value outside any key");
      continue;
    }
    Value value;
    TextView rest;
    if (line[0] == u'@') {
      rest = line.substr(1);
    } else if (line[0] != u'"' || !ParseQuoted(line, &value.name, &rest)) {
      note(i, "neither a key, a value nor a comment");
      continue;
    }
    rest = Trim(rest);
    if (rest.empty() || rest[0] != u'=') {
      note(i, "a value name without '='");
      continue;
    }
    TextView data = Trim(rest.substr(1));
    const Text& name = value.name;
    const size_t first = i;
    if (data == u"-") {
      current->values.erase(std::remove_if(current->values.begin(), current->values.end(),
                                           [&](const Value& v) { return EqualNoCase(v.name, name); }),
                            current->values.end());
    } else if (ParseValueData(data, lines, &i, &value)) {
      if (Value* existing = current->FindValue(name)) {
        existing->type = value.type;
        existing->data = std::move(value.data);
      } else {
        current->values.push_back(std::move(value));
      }
    } else {
      note(first, "value data that cannot be read");
    }
  }
  return problem;
}

}  // namespace kestu::sim
