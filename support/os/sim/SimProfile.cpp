#include "support/os/sim/SimProfile.h"

#include <algorithm>

#include "support/os/sim/AnsiCodePage.h"

namespace kestu::sim {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A; }

TextView Trim(TextView s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The text up to its first NUL: the system treats every name and value as a C string.
TextView UpToNul(TextView s) { return s.substr(0, s.find(u'\0')); }

TextView CString(const char16_t* s) { return s ? UpToNul(TextView(s)) : TextView(); }

// A value copied out: a pair of matching quotes is dropped (when the closing one fits).
uint32_t CopyEntry(char16_t* buffer, uint32_t size, TextView value) {
  char16_t quote = 0;
  if (value.size() >= 2 && (value[0] == u'\'' || value[0] == u'"') && value.back() == value[0]) {
    quote = value[0];
    value.remove_prefix(1);
  }
  uint32_t copied = CopyTruncated(buffer, size, value);
  if (quote && size >= value.size() && copied > 0) buffer[--copied] = 0;
  return copied;
}

}  // namespace

TextView TrimDefault(TextView defaultValue) {
  while (defaultValue.size() > 1 && defaultValue.back() == u' ') defaultValue.remove_suffix(1);
  return defaultValue;
}

uint32_t CopyTruncated(char16_t* buffer, uint32_t size, TextView text) {
  auto count = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = 0;
  return count;
}

void ProfileDocument::Classify(Line& line, TextView text) {
  TextView t = Trim(UpToNul(text));
  auto at = [&](TextView part) { return static_cast<uint32_t>(part.data() - text.data()); };
  line.nameAt = line.nameLength = line.valueAt = line.valueLength = 0;
  line.hasValue = false;
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t[0] == u';') {
    line.kind = Kind::Comment;
  } else if (t[0] == u'[' && t.rfind(u']') != TextView::npos) {
    line.kind = Kind::Header;
    TextView name = Trim(t.substr(1, t.rfind(u']') - 1));
    line.nameAt = at(name);
    line.nameLength = static_cast<uint32_t>(name.size());
  } else {
    line.kind = Kind::Entry;
    size_t eq = t.find(u'=');
    TextView name = Trim(t.substr(0, eq));
    line.nameAt = at(name);
    line.nameLength = static_cast<uint32_t>(name.size());
    if (eq != TextView::npos) {
      line.hasValue = true;
      TextView value = Trim(t.substr(eq + 1));
      line.valueAt = at(value);
      line.valueLength = static_cast<uint32_t>(value.size());
    }
  }
}

TextView ProfileDocument::LineText(const Line& line, Text& scratch) const {
  if (line.text != kNoText) return texts_[line.text];
  scratch.clear();
  const char* p = bytes_.data() + line.raw;
  if (utf16_) {
    scratch = FromUtf16Le(p, line.rawLength);
  } else {
    scratch.assign(p, p + line.rawLength);  // ASCII: the code page maps it to itself
  }
  return scratch;
}

TextView ProfileDocument::Name(const Line& line, Text& scratch) const {
  return LineText(line, scratch).substr(line.nameAt, line.nameLength);
}

TextView ProfileDocument::Value(const Line& line, Text& scratch) const {
  return LineText(line, scratch).substr(line.valueAt, line.valueLength);
}

ProfileDocument ProfileDocument::Parse(std::string bytes, uint32_t codePage) {
  ProfileDocument doc(codePage);
  doc.bytes_ = std::move(bytes);
  const std::string& b = doc.bytes_;
  doc.utf16_ = b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE;
  size_t first = doc.utf16_ ? 2 : 0;
  size_t size = b.size();
  if (doc.utf16_ && (size - first) % 2) --size;  // half a character cannot be kept
  const size_t unit = doc.utf16_ ? 2 : 1;
  auto unitAt = [&](size_t i) -> char16_t {
    return doc.utf16_ ? static_cast<char16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8)
                      : static_cast<unsigned char>(b[i]);
  };
  doc.lines_.reserve(static_cast<size_t>(std::count(b.begin(), b.end(), '\n')) + 1);
  Text scratch;
  size_t start = first;
  while (start < size) {
    size_t end = start;
    while (end < size && unitAt(end) != u'\n') end += unit;
    Line line;
    size_t contentEnd = end;
    if (end < size) {
      if (contentEnd > start && unitAt(contentEnd - unit) == u'\r') contentEnd -= unit;
      line.breakLength = static_cast<uint8_t>(end + unit - contentEnd);
    }
    line.raw = start;
    line.rawLength = contentEnd - start;
    std::string_view raw(b.data() + start, contentEnd - start);
    if (!doc.utf16_ && std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      line.text = static_cast<uint32_t>(doc.texts_.size());
      doc.texts_.push_back(FromAnsi(raw, codePage));
    }
    Classify(line, doc.LineText(line, scratch));
    doc.lines_.push_back(line);
    start = end + unit;
  }
  return doc;
}

std::string ProfileDocument::Encode(TextView text) const {
  return utf16_ ? ToUtf16Le(text) : ToAnsi(text, codePage_);
}

std::string ProfileDocument::Serialize() const {
  std::string out = utf16_ ? std::string("\xFF\xFE", 2) : std::string();
  out.reserve(bytes_.size() + 64);
  const std::string crlf = Encode(u"\r\n");
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.edited) out += Encode(texts_[line.text]);
    else out.append(bytes_, line.raw, line.rawLength);
    // A line that gets a successor, or is written afresh, ends with a line break.
    bool needsBreak = line.edited || i + 1 < lines_.size();
    if (line.breakLength) out.append(bytes_, line.raw + line.rawLength, line.breakLength);
    else if (needsBreak) out += crlf;
  }
  return out;
}

std::vector<ProfileDocument::Range> ProfileDocument::Sections() const {
  // The lines before the first header form a section without a name, always present.
  std::vector<Range> sections{{0, 0, kNone}};
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Header) {
      sections.back().end = i;
      sections.push_back({i + 1, i + 1, i});
    }
  }
  sections.back().end = lines_.size();
  return sections;
}

const ProfileDocument::Range* ProfileDocument::FindSection(const std::vector<Range>& sections, TextView name) const {
  name = Trim(name);
  Text scratch;
  for (const Range& r : sections) {
    TextView sectionName = r.header == kNone ? TextView() : Name(lines_[r.header], scratch);
    if (EqualNoCase(sectionName, name)) return &r;
  }
  return nullptr;
}

uint32_t ProfileDocument::GetString(const char16_t* section, const char16_t* key, TextView defaultValue,
                                    char16_t* buffer, uint32_t size) const {
  const std::vector<Range> sections = Sections();
  Text scratch;
  if (!section) {
    // The section names, each NUL-terminated, a second NUL at the end.
    if (size == 1) {
      buffer[0] = 0;
      return 0;
    }
    uint32_t room = size - 1;
    char16_t* p = buffer;
    for (const Range& r : sections) {
      if (r.header == kNone) continue;
      TextView name = Name(lines_[r.header], scratch);
      if (name.empty()) continue;
      auto needed = static_cast<uint32_t>(std::min<size_t>(name.size() + 1, UINT32_MAX));
      if (needed >= room) {
        if (room > 0) {
          p = std::copy_n(name.begin(), room - 1, p);
          *p++ = 0;
        }
        *p = 0;
        return size - 2;
      }
      p = std::copy(name.begin(), name.end(), p);
      *p++ = 0;
      room -= needed;
    }
    *p = 0;
    return static_cast<uint32_t>(p - buffer);
  }
  const Range* r = FindSection(sections, CString(section));
  if (key) {
    TextView wanted = Trim(CString(key));
    if (!wanted.empty() && r) {
      for (size_t i = r->begin; i < r->end; ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Entry && EqualNoCase(Name(line, scratch), wanted))
          return CopyEntry(buffer, size, line.hasValue ? Value(line, scratch) : defaultValue);
      }
    }
    return CopyEntry(buffer, size, defaultValue);
  }
  // The section's key names, each NUL-terminated, a second NUL at the end.
  uint32_t count = 0;
  if (r) {
    uint32_t room = size;
    char16_t* p = buffer;
    for (size_t i = r->begin; i < r->end; ++i) {
      const Line& line = lines_[i];
      if (room <= 2) break;
      if (line.kind != Kind::Entry || !line.hasValue) continue;
      uint32_t copied = CopyTruncated(p, room - 1, Name(line, scratch));
      room -= copied + 1;
      p += copied + 1;
      if (room < 2) break;
    }
    *p = 0;
    if (room <= 1) {
      if (p > buffer) p[-1] = 0;  // a one-character buffer holds no name to cut
      count = size - 2;
    } else {
      count = size - room;
    }
  } else {
    buffer[0] = 0;
    if (size > 1) buffer[1] = 0;
  }
  if (buffer[0] == 0) return CopyEntry(buffer, size, defaultValue);
  return count;
}

ProfileDocument::Line ProfileDocument::MakeLine(Text text) {
  Line line;
  line.edited = true;
  line.text = static_cast<uint32_t>(texts_.size());
  texts_.push_back(std::move(text));
  Classify(line, texts_.back());
  return line;
}

bool ProfileDocument::SetValue(TextView section, TextView key, TextView value) {
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  value = UpToNul(value);
  key = Trim(UpToNul(key));
  const std::vector<Range> sections = Sections();
  const Range* r = FindSection(sections, UpToNul(section));
  if (!r) {
    lines_.push_back(MakeLine(u"[" + Text(Trim(UpToNul(section))) + u"]"));
    lines_.push_back(MakeLine(Text(key) + u"=" + Text(value)));
    return true;
  }
  size_t insertAt = r->header == kNone ? r->begin : r->header + 1;
  Text scratch;
  for (size_t i = r->begin; i < r->end; ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Entry && EqualNoCase(Name(line, scratch), key)) {
      if (line.hasValue && Value(line, scratch) == value) return false;
      // The line keeps its break as read.
      Line made = MakeLine(Text(Name(line, scratch)) + u"=" + Text(value));
      made.raw = line.raw;
      made.rawLength = line.rawLength;
      made.breakLength = line.breakLength;
      lines_[i] = made;
      return true;
    }
    if (line.kind != Kind::Blank) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), MakeLine(Text(key) + u"=" + Text(value)));
  return true;
}

bool ProfileDocument::DeleteKey(TextView section, TextView key) {
  key = Trim(UpToNul(key));
  section = Trim(UpToNul(section));
  Text scratch;
  for (const Range& r : Sections()) {
    TextView sectionName = r.header == kNone ? TextView() : Name(lines_[r.header], scratch);
    if (!EqualNoCase(sectionName, section)) continue;
    for (size_t i = r.begin; i < r.end; ++i) {
      if (lines_[i].kind == Kind::Entry && EqualNoCase(Name(lines_[i], scratch), key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
  }
  return false;
}

bool ProfileDocument::DeleteSection(TextView section) {
  section = Trim(UpToNul(section));
  const std::vector<Range> sections = Sections();
  // From the last section to the first, so that earlier ranges stay valid.
  bool changed = false;
  Text scratch;
  for (auto r = sections.rbegin(); r != sections.rend(); ++r) {
    TextView sectionName = r->header == kNone ? TextView() : Name(lines_[r->header], scratch);
    if (!EqualNoCase(sectionName, section)) continue;
    size_t first = r->header == kNone ? r->begin : r->header;
    if (first == r->end) continue;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.begin() + static_cast<std::ptrdiff_t>(r->end));
    changed = true;
  }
  return changed;
}

}  // namespace kestu::sim
