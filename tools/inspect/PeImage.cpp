/*
 * Reads a Windows program from a byte vector: the constructor goes from the MZ header to the PE
 * headers, the section table and the data directories, then down the resource tree. The sections
 * must be read before the resources, because FileOffsetOfRva searches them to turn an RVA into a
 * file offset. ParseVersionBlock stands apart: it takes the bytes of one version resource and
 * reads its nested nodes through BlockReader, with offsets counted from the start of the block.
 * Both report input that does not hold together by throwing NotAPeImage.
 */
#include "tools/inspect/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace kestu {
namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint32_t kHighBit = 0x80000000u;

uint16_t U16(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 2 > bytes.size()) throw NotAPeImage("the file ends inside its headers");
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t U32(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw NotAPeImage("the file ends inside its headers");
  // The top byte is widened before its shift, because a byte of 0x80 or more moved up 24 bits does
  // not fit a signed int.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A bounded view of the version block.
class BlockReader {
 public:
  BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint16_t U16At(size_t at) const {
    if (at + 2 > size_) throw NotAPeImage("the version block ends inside a field");
    return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  uint32_t U32At(size_t at) const { return U16At(at) | static_cast<uint32_t>(U16At(at + 2)) << 16; }
  // UTF-16 up to its NUL or `end`; `at` moves past the NUL.
  Text TextAt(size_t& at, size_t end) const {
    Text text;
    // A text without a NUL ends at `end`, and a single odd byte left there is ignored. ReadNode
    // finds the value from where `at` stops.
    while (at + 2 <= end) {
      const char16_t c = U16At(at);
      at += 2;
      if (c == 0) break;
      text += c;
    }
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t Aligned4(size_t at) { return (at + 3) & ~size_t{3}; }

struct Node {
  size_t start, end;  // the node's bytes
  uint16_t valueLength, type;
  Text key;
  size_t value;     // where the value begins
  size_t children;  // where the children begin
};

Node ReadNode(const BlockReader& block, size_t at, size_t limit) {
  Node node{};
  node.start = at;
  const uint16_t length = block.U16At(at);
  // Six bytes are the three 16-bit fields before the key. The minimum also keeps EachChild moving
  // forward: a node of length 0 would be read again and again.
  if (length < 6 || at + length > limit) throw NotAPeImage("a node of the version block does not fit its parent");
  node.end = at + length;
  node.valueLength = block.U16At(at + 2);
  node.type = block.U16At(at + 4);
  size_t cursor = at + 6;
  node.key = block.TextAt(cursor, node.end);
  node.value = Aligned4(cursor);
  // Type 1 is text, and its length counts 16-bit units; otherwise it counts bytes. In a root node
  // the key and its NUL end at 6 + 32 = 38, the value begins at 40, and a fixed part of 52 bytes
  // puts the children at 92.
  const size_t valueBytes = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
  // The children are held to the node's end, so a node without any gives EachChild nothing to
  // visit. The value is not, so whoever reads it has to bound the read.
  node.children = std::min(node.end, Aligned4(node.value + valueBytes));
  return node;
}

template <typename Visit>
void EachChild(const BlockReader& block, const Node& parent, Visit visit) {
  for (size_t at = parent.children; at + 6 <= parent.end;) {
    const Node child = ReadNode(block, at, parent.end);
    visit(child);
    at = Aligned4(child.end);
  }
}

}  // namespace

std::string ResourceId::Show() const { return isText ? ToUtf8(text) : std::to_string(number); }

PeImage::PeImage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z')
    throw NotAPeImage("no MZ header: not a Windows program");
  const uint32_t pe = U32(bytes_, 0x3C);
  // The 24 bytes are the signature and the file header behind it. The sum is taken in 64 bits so
  // that an offset near 4 GiB does not wrap round.
  if (uint64_t{pe} + 24 > bytes_.size() || U32(bytes_, pe) != 0x00004550u)
    throw NotAPeImage("no PE signature where the MZ header points: not a Windows program");
  machine_ = U16(bytes_, pe + 4);
  const uint16_t sectionCount = U16(bytes_, pe + 6);
  const uint16_t optionalSize = U16(bytes_, pe + 20);
  const size_t optional = size_t{pe} + 24;
  const uint16_t magic = U16(bytes_, optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic)
    throw NotAPeImage("unknown optional header (magic " + Hex(magic) + ")");
  pe32Plus_ = magic == kPe32PlusMagic;
  // The fields ahead of the directory count take 16 bytes more in PE32+ than in PE32.
  const size_t directoryCountAt = optional + (pe32Plus_ ? 108 : 92);
  const uint32_t directoryCount = U32(bytes_, directoryCountAt);
  auto directory = [&](uint32_t index) -> std::pair<uint32_t, uint32_t> {
    const size_t at = directoryCountAt + 4 + size_t{index} * 8;
    // A directory beyond the count, or beyond the declared size of the optional header, reads as
    // {0, 0}, which the code below takes as absent.
    if (index >= directoryCount || at + 8 > optional + optionalSize) return {0, 0};
    return {U32(bytes_, at), U32(bytes_, at + 4)};
  };
  const size_t sectionTable = optional + optionalSize;
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + i * 40;
    // Section's order is virtual address, virtual size, raw offset, raw size, which is not the
    // order of the fields in the file.
    sections_.push_back({U32(bytes_, at + 12), U32(bytes_, at + 8), U32(bytes_, at + 20), U32(bytes_, at + 16)});
  }
  const auto [resourceRva, resourceSize] = directory(kResourceDirectory);
  if (resourceRva != 0 && resourceSize != 0) WalkResources(resourceRva, resourceSize);
  // The certificate table's address is a file offset, not an RVA: it lies outside the image.
  const auto [certificateOffset, certificateSize] = directory(kCertificateDirectory);
  if (certificateOffset != 0 && certificateSize != 0) {
    if (uint64_t{certificateOffset} + certificateSize > bytes_.size())
      throw NotAPeImage("the certificate table lies beyond the end of the file");
    certificates_ = CertificateTable{certificateOffset, certificateSize};
  }
}

// Only bytes stored in the file have an offset, so the range is held against the section's raw
// size, not its virtual size. With a section at RVA 0x3000 and raw offset 0x1200, RVA 0x3010 lies
// at 0x1210.
uint32_t PeImage::FileOffsetOfRva(uint32_t rva, uint32_t size) const {
  for (const Section& section : sections_) {
    if (rva < section.virtualAddress) continue;
    const uint64_t into = uint64_t{rva} - section.virtualAddress;
    if (into + size > section.rawSize) continue;
    const uint64_t offset = uint64_t{section.rawOffset} + into;
    if (offset + size > bytes_.size()) break;
    return static_cast<uint32_t>(offset);
  }
  throw NotAPeImage("RVA " + Hex(rva) + " (" + std::to_string(size) + " bytes) lies in no section of the file");
}

void PeImage::WalkResources(uint32_t sectionRva, uint32_t sectionSize) {
  const uint32_t base = FileOffsetOfRva(sectionRva, sectionSize);
  // Offsets inside the tree count from its root directory. This checks that `need` bytes fit there
  // and returns the position in the file.
  auto at = [&](uint32_t offset, uint32_t need) -> size_t {
    if (uint64_t{offset} + need > sectionSize) throw NotAPeImage("the resource tree points outside its section");
    return size_t{base} + offset;
  };
  auto idOf = [&](uint32_t field) {
    ResourceId id;
    if (field & kHighBit) {
      const size_t text = at(field & ~kHighBit, 2);
      const uint16_t length = U16(bytes_, text);
      // Called for its check alone: the length in front of a name counts 16-bit units, and no NUL
      // ends the name.
      at((field & ~kHighBit) + 2, uint32_t{length} * 2);
      id.isText = true;
      id.text = FromUtf16Le(bytes_.data() + text + 2, size_t{length} * 2);
    } else {
      id.number = field;
    }
    return id;
  };
  // Three levels: type, name, language. The fixed depth keeps a looping tree from walking forever.
  ResourceLeaf leaf;
  // The one `leaf` is shared by all depths: type and name stay set while the walk goes through the
  // levels below them, and each data entry adds a copy.
  std::function<void(uint32_t, int)> walk = [&](uint32_t directory, int depth) {
    const size_t header = at(directory, 16);
    // Entries with a text name and entries with a number are counted separately but stand in one
    // array.
    const uint32_t count = uint32_t{U16(bytes_, header + 12)} + U16(bytes_, header + 14);
    at(directory, 16 + count * 8);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = header + 16 + size_t{i} * 8;
      const ResourceId id = idOf(U32(bytes_, entry));
      const uint32_t target = U32(bytes_, entry + 4);
      if (depth == 0) leaf.type = id;
      else if (depth == 1) leaf.name = id;
      else leaf.language = id.number;
      const bool subdirectory = (target & kHighBit) != 0;
      if (subdirectory != (depth < 2)) throw NotAPeImage("the resource tree is not three levels deep");
      if (subdirectory) {
        walk(target & ~kHighBit, depth + 1);
        continue;
      }
      const size_t data = at(target, 16);
      leaf.size = U32(bytes_, data + 4);
      // Unlike the offsets of the tree, the address in a data entry is an RVA of the image, so it
      // goes through the sections.
      leaf.fileOffset = FileOffsetOfRva(U32(bytes_, data), leaf.size);
      resources_.push_back(leaf);
    }
  };
  walk(0, 0);
}

// Each half holds two 16-bit numbers: 0x00010002 and 0x000304B6 give "1.2.3.1206".
std::string DottedVersion(uint32_t mostSignificant, uint32_t leastSignificant) {
  return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFF) + "." +
         std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFF);
}

VersionBlock ParseVersionBlock(const uint8_t* data, size_t size) {
  const BlockReader block(data, size);
  const Node root = ReadNode(block, 0, size);
  if (root.key != u"VS_VERSION_INFO") throw NotAPeImage("the version block does not begin with VS_VERSION_INFO");
  VersionBlock version;
  // The fixed part is 13 fields of 4 bytes, 52 in all. A block with a shorter value leaves `fixed`
  // empty and its strings are still read.
  if (root.valueLength >= 52) {
    if (block.U32At(root.value) != 0xFEEF04BDu) throw NotAPeImage("the version block's fixed part has no signature");
    uint32_t f[13];
    for (size_t i = 0; i < 13; ++i) f[i] = block.U32At(root.value + i * 4);
    // f[0] is the signature checked above and f[1] the version of the structure; neither is kept.
    version.fixed = VersionBlock::Fixed{f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
  }
  EachChild(block, root, [&](const Node& child) {
    if (child.key == u"StringFileInfo") {
      EachChild(block, child, [&](const Node& table) {
        VersionBlock::StringTable strings{table.key, {}};
        EachChild(block, table, [&](const Node& string) {
          size_t cursor = string.value;
          // The text is read up to its NUL or the node's end; valueLength only tells whether there
          // is a value at all.
          strings.strings.emplace_back(string.key, string.valueLength ? block.TextAt(cursor, string.end) : Text());
        });
        version.tables.push_back(std::move(strings));
      });
    } else if (child.key == u"VarFileInfo") {
      EachChild(block, child, [&](const Node& var) {
        if (var.key != u"Translation") return;
        // The value is an array of 4-byte pairs, so one block can name several translations. Both
        // the declared length and the node's end bound it.
        for (size_t at = var.value; at + 4 <= var.value + var.valueLength && at + 4 <= var.end; at += 4)
          version.translations.push_back(block.U32At(at));
      });
    }
  });
  return version;
}

}  // namespace kestu
