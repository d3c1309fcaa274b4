// kestu-inspect: what a setup.exe carries, read on the host.
//   kestu-inspect SETUP.EXE                    version block, manifest, payload entries, signatures
//   kestu-inspect SETUP.EXE --check SHA256SUMS also compares the decoded files with a release's sums
//   kestu-inspect SETUP.EXE --sums | --manifest   the decoded files' sums, or the manifest, alone
// Exit: 0 all well; 1 a record that does not decode, a catalogue entry missing, or (--check) a
// difference; 2 a wrong command, a file that cannot be read, is no PE or carries no payload.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Errors.h"
#include "support/Records.h"
#include "tools/inspect/PeImage.h"

namespace kestu {
namespace {

// These are the numbers Windows gives to RT_VERSION, RT_MANIFEST and
// WIN_CERT_TYPE_PKCS_SIGNED_DATA. A resource type is compared with them only when it is stored as
// a number.
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kRtManifest = 24;
constexpr uint16_t kWinCertTypePkcsSignedData = 2;

constexpr char kUsage[] =
    "usage: kestu-inspect SETUP.EXE [--check SHA256SUMS | --sums | --manifest]\n"
    "       kestu-inspect --help\n"
    "Prints what a setup.exe (PE32 or PE32+) carries: its version block, its manifest, the payload\n"
    "entries in resource order with install folder, file name, record size, decoded size and the\n"
    "SHA-256 of each decoded file, and its Authenticode signatures.\n"
    "--check compares the decoded files with a SHA256SUMS file as the release writes it (paths under\n"
    "the install folder, e.g. WebPage/css/style.css) and names every difference.\n"
    "--sums prints only the SHA-256 of each decoded file by that path (sha256sum's form), --manifest\n"
    "only entry, file, folder, size and record size (tab-separated, a header first), in install order.\n"
    "Exit status: 0 all well; 1 a record that does not decode, an entry missing or a difference;\n"
    "2 a wrong command, or a file that cannot be read, is no PE or carries no payload.\n";

// Refusals of the command or its files: exit 2.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refusal("cannot read " + path);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Refusal("cannot read " + path);
  return bytes;
}

// Gives 64 lower-case hexadecimal digits. Check compares digests as plain strings, so ReadSums
// brings the listed ones to lower case too.
std::string Sha256(const uint8_t* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr)) throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// `width` is the least number of digits, filled with zeros: Hex(0x409, 4) gives "0x0409". A longer
// value is printed whole.
std::string Hex(uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", width, value);
  return text;
}

// A key for comparing names without regard to case; what is printed keeps its own spelling.
Text Folded(TextView text) {
  Text folded(text);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

// --- Version block and manifest ---

void PrintVersionBlock(const PeImage& image) {
  std::printf("Version block:\n");
  bool any = false;
  for (const ResourceLeaf& leaf : image.Resources()) {
    if (leaf.type.isText || leaf.type.number != kRtVersion) continue;
    any = true;
    // A block that does not hold together throws NotAPeImage. Nothing between here and main
    // catches it, so the program ends with status 2 after the part already printed.
    const VersionBlock version = ParseVersionBlock(image.Data(leaf), leaf.size);
    std::printf("  resource %s, language %s\n", leaf.name.Show().c_str(), Hex(leaf.language, 4).c_str());
    if (const auto& f = version.fixed) {
      std::printf("  FILEVERSION      %s\n", DottedVersion(f->fileVersionMs, f->fileVersionLs).c_str());
      std::printf("  PRODUCTVERSION   %s\n", DottedVersion(f->productVersionMs, f->productVersionLs).c_str());
      std::printf("  FILEFLAGSMASK    %s\n", Hex(f->flagsMask, 2).c_str());
      std::printf("  FILEFLAGS        %s\n", Hex(f->flags, 2).c_str());
      std::printf("  FILEOS           %s\n", Hex(f->os, 8).c_str());
      std::printf("  FILETYPE         %s\n", Hex(f->type, 2).c_str());
      std::printf("  FILESUBTYPE      %s\n", Hex(f->subtype, 2).c_str());
      std::printf("  FILEDATE         %s %s\n", Hex(f->dateMs, 8).c_str(), Hex(f->dateLs, 8).c_str());
    }
    for (const VersionBlock::StringTable& table : version.tables) {
      std::printf("  StringFileInfo %s\n", ToUtf8(table.key).c_str());
      for (const auto& [key, value] : table.strings)
        std::printf("    %-18s %s\n", ToUtf8(key).c_str(), ToUtf8(value).c_str());
    }
    // The language is the low word and comes first: 0x04B00409 prints as "0x0409 0x04B0".
    for (uint32_t translation : version.translations)
      std::printf("  Translation      %s %s\n", Hex(translation & 0xFFFF, 4).c_str(), Hex(translation >> 16, 4).c_str());
  }
  if (!any) std::printf("  (none)\n");
}

void PrintManifest(const PeImage& image) {
  std::printf("Manifest:\n");
  bool any = false;
  for (const ResourceLeaf& leaf : image.Resources()) {
    if (leaf.type.isText || leaf.type.number != kRtManifest) continue;
    any = true;
    std::printf("  resource %s, language %s, %u bytes\n", leaf.name.Show().c_str(), Hex(leaf.language, 4).c_str(),
                leaf.size);
    // The size is passed because a resource has no NUL to end it. The text is split into lines
    // only to indent it, and its bytes are printed as stored.
    std::istringstream lines(std::string(reinterpret_cast<const char*>(image.Data(leaf)), leaf.size));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::printf("    %s\n", line.c_str());
    }
  }
  if (!any) std::printf("  (none)\n");
}

// --- Payload ---

struct PayloadRow {
  std::string entry;   // the catalogue's spelling, or the resource's name when not in it
  std::string path;    // under the install folder, '/' between names ("WebPage/css/style.css")
  std::string folder;  // as the catalogue gives it ("\WebPage\css\")
  // Empty, as path and folder are, for a resource the catalogue does not know. ReadPayload, Check
  // and Run tell such rows by the empty folder or path.
  std::string file;
  // Size of the resource as stored, before decoding. It is set even when the record does not
  // decode, while decodedSize then stays 0.
  uint32_t recordSize = 0;
  size_t decodedSize = 0;
  std::string sha256;   // of the decoded file; empty when it does not decode
  std::string problem;  // why not: the decoder's error, or "not in the catalogue"
};

// Gives one row for each payload resource, in the order of the tree, and adds to `missing` the
// catalogue entries that no resource matched. A record that fails to decode still gives a row,
// with the reason in `problem`, so one bad record does not hide the others.
std::vector<PayloadRow> ReadPayload(const PeImage& image, std::vector<std::string>& missing) {
  std::vector<PayloadRow> rows;
  std::vector<bool> seen(kPayloadCount, false);
  for (const ResourceLeaf& leaf : image.Resources()) {
    // A payload resource: type "MY" + its name.
    if (!leaf.type.isText || !leaf.name.isText || Folded(leaf.type.text) != u"MY" + Folded(leaf.name.text)) continue;
    PayloadRow row;
    row.entry = ToUtf8(leaf.name.text);
    row.recordSize = leaf.size;
    // Both names are folded, and on a match the row takes the catalogue's spelling, which
    // PrintListing relies on to put the rows in order.
    for (size_t i = 0; i < kPayloadCount; ++i) {
      if (Folded(PayloadNames[i]) != Folded(leaf.name.text)) continue;
      // Marked before decoding, so a record that is present but broken is reported as a problem
      // and not as missing as well.
      seen[i] = true;
      row.entry = ToUtf8(PayloadNames[i]);
      row.folder = ToUtf8(PayloadFolder(PayloadNames[i]));
      row.file = ToUtf8(PayloadFileName(PayloadNames[i]));
      // The folder begins with a backslash, which substr(1) drops: "\WebPage\css\" and "style.css"
      // become "WebPage/css/style.css", the form a SHA256SUMS file uses. An empty folder would
      // make substr throw.
      row.path = row.folder.substr(1) + row.file;
      for (char& c : row.path)
        if (c == '\\') c = '/';
    }
    // The record is decoded all the same, so its size and digest are known; a decoding error below
    // replaces this text.
    if (row.folder.empty()) row.problem = "not in the catalogue";
    try {
      MemoryReadStream source(image.Data(leaf), leaf.size);
      MemoryStream decoded;
      UnpackStream(source, decoded);
      // Size and digest are taken only after the whole record has been unpacked, so a failure part
      // way leaves both at their defaults.
      row.decodedSize = decoded.size();
      row.sha256 = Sha256(decoded.data(), decoded.size());
    } catch (const KestuError& error) {
      row.problem = std::string(error.Kind()) + ": " + error.what();
    }
    rows.push_back(std::move(row));
  }
  for (size_t i = 0; i < kPayloadCount; ++i)
    if (!seen[i]) missing.push_back(ToUtf8(PayloadNames[i]));
  return rows;
}

// --- Signatures ---

struct Pkcs7Deleter {
  // Lets a unique_ptr own the parsed structure, so that the early return in PrintSignature frees
  // it too.
  void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};

// Attributes are looked up by OpenSSL's numeric id, so an OID that OpenSSL does not know is
// registered first. PrintSignature asks again at each nesting, and later calls find the id already
// registered.
int NidOf(const char* oid, const char* shortName, const char* longName) {
  int nid = OBJ_txt2nid(oid);
  if (nid == NID_undef) nid = OBJ_create(oid, shortName, longName);
  return nid;
}

// Gives OpenSSL's short name, or the dotted number when the object has none.
std::string NameOf(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_undef) return OBJ_nid2sn(nid);
  char text[128];
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

// A signer names its certificate by issuer and serial number, and the certificate itself is
// searched among those carried in the same signature. The one found still belongs to `p7`, so it
// is not freed here.
std::string SignerOf(PKCS7* p7, PKCS7_SIGNER_INFO* signer) {
  STACK_OF(X509)* certificates = PKCS7_type_is_signed(p7) ? p7->d.sign->cert : nullptr;
  if (!certificates || !signer->issuer_and_serial) return "(certificate not carried)";
  X509* certificate = X509_find_by_issuer_and_serial(certificates, signer->issuer_and_serial->issuer,
                                                     signer->issuer_and_serial->serial);
  if (!certificate) return "(certificate not carried)";
  char subject[512];
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  return subject;
}

// One signature and those nested in it (Authenticode keeps further signatures in an unsigned
// attribute of the first signer, 1.3.6.1.4.1.311.2.4.1).
void PrintSignature(const uint8_t* der, size_t size, int depth, int& count) {
  // d2i_PKCS7 moves the pointer it is given past what it has read, so it gets a copy.
  const unsigned char* cursor = der;
  std::unique_ptr<PKCS7, Pkcs7Deleter> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(size)));
  const std::string indent(2 + depth * 2, ' ');
  // `count` is shared with the nested calls, so the numbers run on through the whole file. Data
  // that does not parse takes a number too.
  if (!p7 || !PKCS7_type_is_signed(p7.get())) {
    std::printf("%ssignature %d: not a PKCS#7 SignedData (%zu bytes)\n", indent.c_str(), ++count, size);
    return;
  }
  const int nested = NidOf("1.3.6.1.4.1.311.2.4.1", "spcNestedSignature", "Authenticode nested signature");
  const int rfc3161 = NidOf("1.3.6.1.4.1.311.3.3.1", "spcRfc3161TimeStamp", "Authenticode RFC 3161 time stamp");
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  // One SignedData may hold several signers; each is printed and numbered as a signature of its
  // own.
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, i);
    X509_ALGOR *digest = nullptr, *signature = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(signer, nullptr, &digest, &signature);
    std::printf("%ssignature %d: digest %s, signed with %s\n", indent.c_str(), ++count,
                digest ? NameOf(digest->algorithm).c_str() : "?",
                signature ? NameOf(signature->algorithm).c_str() : "?");
    std::printf("%s  signer %s\n", indent.c_str(), SignerOf(p7.get(), signer).c_str());
    // A time stamp is kept in one of two forms, a PKCS#9 countersignature or an RFC 3161 token,
    // and either counts. Only its presence is reported.
    const bool stamped = PKCS7_get_attribute(signer, NID_pkcs9_countersignature) ||
                         PKCS7_get_attribute(signer, rfc3161);
    std::printf("%s  time stamp %s\n", indent.c_str(), stamped ? "present" : "none");
    // For a signer without unsigned attributes the count is not positive, and the loop does not
    // run.
    for (int a = 0; a < X509at_get_attr_count(signer->unauth_attr); ++a) {
      X509_ATTRIBUTE* attribute = X509at_get_attr(signer->unauth_attr, a);
      if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) != nested) continue;
      for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
        // For a SEQUENCE, OpenSSL keeps the complete encoding, tag and length included, so the
        // bytes can go straight back into d2i_PKCS7 as a signature of their own.
        if (value && value->type == V_ASN1_SEQUENCE)
          PrintSignature(value->value.sequence->data, static_cast<size_t>(value->value.sequence->length), depth + 1,
                         count);
      }
    }
  }
}

void PrintSignatures(const PeImage& image) {
  const std::optional<CertificateTable> table = image.Certificates();
  if (!table) {
    std::printf("Signatures: none (no certificate table)\n");
    return;
  }
  std::printf("Signatures: certificate table at %s, %u bytes\n", Hex(table->fileOffset, 8).c_str(), table->size);
  const std::vector<uint8_t>& bytes = image.Bytes();
  int count = 0;
  // WIN_CERTIFICATE entries: length (header included), revision, type, then the certificate,
  // each entry padded to 8 bytes.
  for (size_t at = table->fileOffset; at + 8 <= size_t{table->fileOffset} + table->size;) {
    const uint32_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
    const uint16_t revision = static_cast<uint16_t>(bytes[at + 4] | bytes[at + 5] << 8);
    const uint16_t type = static_cast<uint16_t>(bytes[at + 6] | bytes[at + 7] << 8);
    // A length under 8 does not even cover the header and would make `length - 8` below wrap
    // round. The next entry is found through this length, so the listing stops here.
    if (length < 8 || at + length > size_t{table->fileOffset} + table->size) {
      std::printf("  an entry of %u bytes does not fit the table\n", length);
      break;
    }
    std::printf("  entry: %u bytes, revision %s, type %s%s\n", length, Hex(revision, 4).c_str(), Hex(type, 4).c_str(),
                type == kWinCertTypePkcsSignedData ? " (PKCS#7 SignedData)" : "");
    // The 8 bytes of header are cut off; what remains is the DER data, possibly with padding
    // behind it.
    if (type == kWinCertTypePkcsSignedData) PrintSignature(bytes.data() + at + 8, length - 8, 1, count);
    // The length itself does not include the padding: an entry of 4661 bytes is followed by the
    // next one 4664 bytes on.
    at += (length + 7) & ~size_t{7};
  }
}

// --- SHA256SUMS ---

// path -> digest, from lines "<hex>  <path>" or "<hex> *<path>".
std::map<std::string, std::string> ReadSums(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWhole(path);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::map<std::string, std::string> sums;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The digest fills positions 0 to 63, the separator is at 64 and 65, and the path begins at
    // 66. sha256sum writes a second space for text mode and an asterisk for binary mode. A line of
    // another shape refuses the whole file.
    if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
      throw Refusal(path + ": not a SHA256SUMS line: " + line);
    std::string digest = line.substr(0, 64);
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a path is listed twice, the later line wins.
    sums[line.substr(66)] = digest;
  }
  return sums;
}

// Names every difference; false when there is one.
bool Check(const std::vector<PayloadRow>& rows, const std::string& sumsPath, const std::vector<uint8_t>& exe,
           const std::string& exePath) {
  // This map is used up as the check goes on: each carried file takes out its line, then the
  // release's programs take out theirs, and what remains is listed but not carried.
  std::map<std::string, std::string> sums = ReadSums(sumsPath);
  std::printf("Check against %s:\n", sumsPath.c_str());
  std::vector<std::string> differences;
  size_t matching = 0;
  for (const PayloadRow& row : rows) {
    // A resource outside the catalogue has no path to look up. Its `problem` already makes Run
    // return 1.
    if (row.path.empty()) continue;
    const auto listed = sums.find(row.path);
    if (listed == sums.end()) {
      differences.push_back(row.path + ": carried, not listed");
    } else if (row.sha256.empty()) {
      differences.push_back(row.path + ": listed, its record does not decode");
    } else if (listed->second != row.sha256) {
      differences.push_back(row.path + ": differs (listed " + listed->second + ", carried " + row.sha256 + ")");
    } else {
      ++matching;
    }
    // Taken out whatever the result was, so a file that differs is not named a second time as not
    // carried.
    if (listed != sums.end()) sums.erase(listed);
  }
  // The release's programs (setup.exe, setup-unsigned.exe, a test release's name, this file's
  // name): told, not counted (a signed release differs from the unsigned build).
  const std::string exeName = exePath.substr(exePath.find_last_of('/') + 1);
  // The name must have no folder, begin with one of the two prefixes and end in ".exe":
  // "setup-unsigned.exe" passes, "WebPage/setup.exe" does not. The carried files have been taken
  // out of `sums` before this runs, so a product file with such a name has been compared already.
  const auto isReleaseProgram = [&](const std::string& name) {
    const bool setupExe = name.find('/') == std::string::npos &&
                          (name.rfind("setup", 0) == 0 || name.rfind("Kestu-Setup-", 0) == 0) && name.size() > 4 &&
                          name.compare(name.size() - 4, 4, ".exe") == 0;
    return setupExe || name == exeName;
  };
  // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
  for (auto own = sums.begin(); own != sums.end();) {
    if (!isReleaseProgram(own->first)) {
      ++own;
      continue;
    }
    std::printf("  %s: this file %s the listed digest\n", own->first.c_str(),
                own->second == Sha256(exe.data(), exe.size()) ? "matches" : "does not match (another build or signing)");
    own = sums.erase(own);
  }
  // The map is sorted, so these come in order of path, after the differences found in resource
  // order.
  for (const auto& [path, digest] : sums) differences.push_back(path + ": listed, not carried");
  for (const std::string& difference : differences) std::printf("  %s\n", difference.c_str());
  std::printf("  %zu product files match, %zu differences\n", matching, differences.size());
  return differences.empty();
}

// The carried files in install order, for a release to write out; exit 1 (nothing printed) when a
// record does not decode or an entry is missing: such a program is described by the full listing.
int PrintListing(const std::vector<PayloadRow>& rows, const std::vector<std::string>& missing, bool sums) {
  // Pointers into `rows`, which the caller keeps alive, give the catalogue's order without copying
  // the rows.
  std::vector<const PayloadRow*> ordered;
  for (TextView entry : PayloadNames)
    for (const PayloadRow& row : rows)
      if (row.entry == ToUtf8(entry)) ordered.push_back(&row);
  // The count also catches an entry carried twice, for instance in two languages: that gives one
  // row more than the catalogue has entries.
  if (!missing.empty() || ordered.size() != kPayloadCount) return 1;
  // All rows are checked before the first line is printed, so output sent to a file is either
  // complete or empty.
  for (const PayloadRow* row : ordered)
    if (!row->problem.empty()) return 1;
  if (!sums) std::printf("entry\tfile\tfolder\tsize\trecord_size\n");
  for (const PayloadRow* row : ordered) {
    // Two spaces between digest and path, the form ReadSums accepts, so this output can serve as
    // the file for --check.
    if (sums)
      std::printf("%s  %s\n", row->sha256.c_str(), row->path.c_str());
    else
      std::printf("%s\t%s\t%s\t%zu\t%u\n", row->entry.c_str(), row->file.c_str(), row->folder.c_str(), row->decodedSize,
                  row->recordSize);
  }
  return 0;
}

// Reads the command line, then the program, and prints either one bare listing or the full report.
// Returns 0, 1 or 2 as the usage text tells; a file that cannot be used leaves as a Refusal, which
// main turns into 2.
int Run(int argc, char** argv) {
  std::string exePath, sumsPath;
  enum class Listing { Everything, Sums, Manifest } listing = Listing::Everything;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Help is given only when it is the sole argument; next to others it ends in the usage error
    // below.
    if ((argument == "--help" || argument == "-h") && argc == 2) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A --check without a file behind it, or given again after a file was taken, falls through to
    // the usage error.
    if (argument == "--check" && i + 1 < argc && sumsPath.empty()) {
      sumsPath = argv[++i];
    } else if ((argument == "--sums" || argument == "--manifest") && listing == Listing::Everything) {
      listing = argument == "--sums" ? Listing::Sums : Listing::Manifest;
    } else if (!argument.empty() && argument[0] != '-' && exePath.empty()) {
      exePath = argument;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The bare listings do not go with --check, whose report would mix with their output.
  if (exePath.empty() || (listing != Listing::Everything && !sumsPath.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<uint8_t> bytes = ReadWhole(exePath);
  // An optional, because PeImage has no empty state: it has to be built inside the try and used
  // after it.
  std::optional<PeImage> image;
  try {
    // The image takes a copy; `bytes` is needed again below for the size and for the digest of the
    // program itself.
    image.emplace(bytes);
  } catch (const NotAPeImage& error) {
    throw Refusal(exePath + " is not a PE file that can be read: " + error.what());
  }
  std::vector<std::string> missing;
  const std::vector<PayloadRow> rows = ReadPayload(*image, missing);
  size_t catalogued = 0;
  // Each comparison adds 0 or 1. Only rows found in the catalogue count, so a program whose
  // resources merely follow the MY naming is refused as well.
  for (const PayloadRow& row : rows) catalogued += !row.path.empty();
  if (catalogued == 0)
    throw Refusal(exePath + " is a PE file but not a Kestu setup program: it carries no payload resources");

  // Returns before the first line of the report, so standard output holds nothing but the listing.
  if (listing != Listing::Everything) return PrintListing(rows, missing, listing == Listing::Sums);

  std::printf("%s: %s, machine %s, %zu bytes\n", exePath.c_str(), image->IsPe32Plus() ? "PE32+" : "PE32",
              Hex(image->Machine(), 4).c_str(), bytes.size());
  PrintVersionBlock(*image);
  PrintManifest(*image);

  // Starts from the catalogue's side, with no entry missing; the rows and the check below can only
  // turn it to false.
  bool sound = missing.empty();
  std::printf("Payload: %zu entries in resource order\n", rows.size());
  std::printf("  %-20s %-18s %-20s %10s %10s  %s\n", "entry", "folder", "file", "record", "decoded", "sha256");
  for (const PayloadRow& row : rows) {
    // A resource outside the catalogue counts against the program too, even when it decodes.
    sound = sound && row.problem.empty();
    std::printf("  %-20s %-18s %-20s %10u %10zu  %s\n", row.entry.c_str(), row.folder.empty() ? "?" : row.folder.c_str(),
                row.file.empty() ? "?" : row.file.c_str(), row.recordSize, row.decodedSize,
                row.problem.empty() ? row.sha256.c_str() : row.problem.c_str());
  }
  for (const std::string& entry : missing) std::printf("  missing: %s (no resource MY%s)\n", entry.c_str(), entry.c_str());
  PrintSignatures(*image);
  // Check prints its report even when the payload has already failed; its result can add a failure
  // but not take one away.
  if (!sumsPath.empty() && !Check(rows, sumsPath, bytes, exePath)) sound = false;
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace kestu

int main(int argc, char** argv) {
  try {
    // Status 1 comes only from Run's return value; the exceptions caught below end with 2.
    return kestu::Run(argc, argv);
  } catch (const kestu::Refusal& refusal) {
    std::fprintf(stderr, "kestu-inspect: %s\n", refusal.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestu-inspect: %s\n", error.what());
    return 2;
  }
}
