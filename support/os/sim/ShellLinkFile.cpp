#include "support/os/sim/ShellLinkFile.h"

#include <algorithm>

#include "support/os/sim/AnsiCodePage.h"

namespace kestu::sim {

namespace {

constexpr uint8_t kShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint32_t kLinkInfoHeaderSize = 0x24;
constexpr uint32_t kVolumeIdSize = 0x11;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kSwShowNormal = 1;

enum : uint32_t {
  kHasLinkTargetIdList = 0x01,
  kHasLinkInfo = 0x02,
  kHasName = 0x04,
  kHasRelativePath = 0x08,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void PutUnicode(std::vector<uint8_t>& out, TextView text) {
  const std::string bytes = ToUtf16Le(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A drive path ("C:\..."), which the LinkInfo's local base path can hold.
bool IsDrivePath(TextView path) {
  return path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && path[2] == u'\\';
}

void PutStringData(std::vector<uint8_t>& out, TextView text) {
  text = text.substr(0, 0xFFFF);
  Put16(out, static_cast<uint32_t>(text.size()));
  PutUnicode(out, text);
}

// Bounds-checked reading of the little-endian fields.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
  uint32_t U16(size_t at) const { return Has(at, 2) ? data_[at] | data_[at + 1] << 8 : 0; }
  uint32_t U32(size_t at) const { return Has(at, 4) ? U16(at) | U16(at + 2) << 16 : 0; }
  // A NUL-terminated string within [at, end).
  std::string Ansi(size_t at, size_t end) const {
    std::string s;
    for (size_t i = at; i < std::min(end, size_) && data_[i]; ++i) s += static_cast<char>(data_[i]);
    return s;
  }
  Text Unicode(size_t at, size_t end) const {
    const size_t stop = std::min(end, size_);
    if (at >= stop) return Text();
    const Text s = FromUtf16Le(data_ + at, stop - at);
    return s.substr(0, s.find(u'\0'));
  }
  const uint8_t* At(size_t at) const { return data_ + at; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

std::vector<uint8_t> EncodeShellLink(const ShellLinkData& link, uint32_t ansiCodePage) {
  const bool linkInfo = IsDrivePath(link.target);
  uint32_t flags = kIsUnicode;
  if (linkInfo) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!linkInfo && !link.target.empty()) flags |= kHasRelativePath;
  if (!link.workingDirectory.empty()) flags |= kHasWorkingDir;

  std::vector<uint8_t> out;
  Put32(out, kHeaderSize);
  out.insert(out.end(), std::begin(kShellLinkClsid), std::end(kShellLinkClsid));
  Put32(out, flags);
  Put32(out, link.targetAttributes);
  out.insert(out.end(), 24, 0);  // creation, access and write times
  Put32(out, link.targetSize);
  Put32(out, 0);              // icon index
  Put32(out, kSwShowNormal);  // show command
  out.insert(out.end(), 12, 0);  // hot key and reserved fields

  if (linkInfo) {
    const size_t start = out.size();
    std::string ansi = ToAnsi(link.target, ansiCodePage);
    const uint32_t basePath = kLinkInfoHeaderSize + kVolumeIdSize;
    const auto suffix = static_cast<uint32_t>(basePath + ansi.size() + 1);
    const uint32_t basePathUnicode = suffix + 1;
    const auto suffixUnicode = static_cast<uint32_t>(basePathUnicode + (link.target.size() + 1) * 2);
    Put32(out, 0);  // size, set below
    Put32(out, kLinkInfoHeaderSize);
    Put32(out, 0x1);  // VolumeIDAndLocalBasePath
    Put32(out, kLinkInfoHeaderSize);
    Put32(out, basePath);
    Put32(out, 0);
    Put32(out, suffix);
    Put32(out, basePathUnicode);
    Put32(out, suffixUnicode);
    Put32(out, kVolumeIdSize);
    Put32(out, kDriveFixed);
    Put32(out, 0x4B455354);  // drive serial number
    Put32(out, 0x10);        // label offset: the empty label right after these fields
    out.push_back(0);
    out.insert(out.end(), ansi.begin(), ansi.end());
    out.push_back(0);
    out.push_back(0);  // empty common path suffix
    PutUnicode(out, link.target);
    Put16(out, 0);
    Put16(out, 0);  // empty Unicode common path suffix
    Set32(out, start, static_cast<uint32_t>(out.size() - start));
  }

  if (flags & kHasName) PutStringData(out, link.description);
  if (flags & kHasRelativePath) PutStringData(out, link.target);
  if (flags & kHasWorkingDir) PutStringData(out, link.workingDirectory);
  Put32(out, 0);  // terminal extra data block
  return out;
}

std::optional<ShellLinkData> DecodeShellLink(const uint8_t* data, size_t size, uint32_t ansiCodePage) {
  Reader r(data, size);
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize || !std::equal(std::begin(kShellLinkClsid),
                                                                        std::end(kShellLinkClsid), r.At(4)))
    return std::nullopt;
  ShellLinkData link;
  const uint32_t flags = r.U32(20);
  link.targetAttributes = r.U32(24);
  link.targetSize = r.U32(52);
  size_t at = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    if (!r.Has(at, 2)) return std::nullopt;
    at += 2 + r.U16(at);
  }
  if (flags & kHasLinkInfo) {
    if (!r.Has(at, 28)) return std::nullopt;
    const size_t infoSize = r.U32(at), headerSize = r.U32(at + 4), infoFlags = r.U32(at + 8);
    const size_t end = at + infoSize;
    if (!r.Has(at, infoSize)) return std::nullopt;
    if (infoFlags & 0x1) {
      if (headerSize >= kLinkInfoHeaderSize && r.Has(at, 36)) {
        link.target = r.Unicode(at + r.U32(at + 28), end) + r.Unicode(at + r.U32(at + 32), end);
      } else {
        link.target = FromAnsi(r.Ansi(at + r.U32(at + 16), end) + r.Ansi(at + r.U32(at + 24), end), ansiCodePage);
      }
    }
    at = end;
  }
  const bool unicode = flags & kIsUnicode;
  auto readString = [&](Text* out) {
    if (!r.Has(at, 2)) return false;
    const size_t count = r.U16(at);
    const size_t bytes = count * (unicode ? 2 : 1);
    if (!r.Has(at + 2, bytes)) return false;
    if (unicode) {
      *out = r.Unicode(at + 2, at + 2 + bytes);
    } else {
      *out = FromAnsi(std::string(reinterpret_cast<const char*>(r.At(at + 2)), bytes), ansiCodePage);
    }
    at += 2 + bytes;
    return true;
  };
  Text ignored, relativePath;
  if ((flags & kHasName) && !readString(&link.description)) return std::nullopt;
  if ((flags & kHasRelativePath) && !readString(&relativePath)) return std::nullopt;
  if ((flags & kHasWorkingDir) && !readString(&link.workingDirectory)) return std::nullopt;
  if ((flags & kHasArguments) && !readString(&ignored)) return std::nullopt;
  if ((flags & kHasIconLocation) && !readString(&ignored)) return std::nullopt;
  if (link.target.empty()) link.target = relativePath;
  return link;
}

}  // namespace kestu::sim
