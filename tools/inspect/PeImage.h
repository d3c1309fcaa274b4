// A Windows program read on the host: the PE headers (PE32 and PE32+), the resource tree and the
// certificate table, and the version block. Only the few structures these need are laid out
// here, read field by field from little-endian bytes; every offset is checked against the file.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Text.h"

namespace kestu {

// The file is no PE, or its headers or resource tree do not hold together.
class NotAPeImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A resource type, name or language: a number, or a text (as stored, upper case for ours).
struct ResourceId {
  bool isText = false;
  uint32_t number = 0;
  Text text;
  std::string Show() const;  // "24", "MYKESTUEXE"
};

// One resource of the tree: type, name and language, and where its bytes lie in the file.
struct ResourceLeaf {
  ResourceId type, name;
  uint32_t language = 0;
  uint32_t fileOffset = 0;
  uint32_t size = 0;
};

// The certificate table (the Authenticode signatures): a file offset and size.
struct CertificateTable {
  uint32_t fileOffset = 0;
  uint32_t size = 0;
};

class PeImage {
 public:
  // Parses the headers and the resource tree; throws NotAPeImage.
  explicit PeImage(std::vector<uint8_t> bytes);

  bool IsPe32Plus() const { return pe32Plus_; }
  uint16_t Machine() const { return machine_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The resources in the order of the tree (types, then names, then languages, as stored).
  const std::vector<ResourceLeaf>& Resources() const { return resources_; }
  const uint8_t* Data(const ResourceLeaf& leaf) const { return bytes_.data() + leaf.fileOffset; }
  std::optional<CertificateTable> Certificates() const { return certificates_; }

 private:
  uint32_t FileOffsetOfRva(uint32_t rva, uint32_t size) const;
  void WalkResources(uint32_t sectionRva, uint32_t sectionSize);

  struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
  };
  std::vector<uint8_t> bytes_;
  bool pe32Plus_ = false;
  uint16_t machine_ = 0;
  std::vector<Section> sections_;
  std::vector<ResourceLeaf> resources_;
  std::optional<CertificateTable> certificates_;
};

// The version block (RT_VERSION): its fixed part and its strings.
struct VersionBlock {
  struct Fixed {
    uint32_t fileVersionMs, fileVersionLs, productVersionMs, productVersionLs;
    uint32_t flagsMask, flags, os, type, subtype, dateMs, dateLs;
  };
  std::optional<Fixed> fixed;
  struct StringTable {
    Text key;  // language and code page in hexadecimal ("080403A8")
    std::vector<std::pair<Text, Text>> strings;
  };
  std::vector<StringTable> tables;
  std::vector<uint32_t> translations;  // language in the low word, code page in the high word
};

// "1.2.3.1206" from the two halves of a fixed version.
std::string DottedVersion(uint32_t mostSignificant, uint32_t leastSignificant);

// Parses a VS_VERSIONINFO tree; throws NotAPeImage when it does not hold together.
VersionBlock ParseVersionBlock(const uint8_t* data, size_t size);

}  // namespace kestu
