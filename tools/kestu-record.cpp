// kestu-record: makes, decodes and checks payload records.
//   kestu-record make FILE RECORD          record of FILE (size field + zlib level 6)
//   kestu-record unpack RECORD TARGET      decodes RECORD into TARGET with UnpackFile
//   kestu-record verify RECORD             decodes and re-encodes; exit 0 when byte for byte equal
//   kestu-record make-all PAYLOAD_DIR OUT_DIR
//       the 46 records (OUT_DIR/<entry>) from the files laid out as installed, and
//       OUT_DIR/payload.rc that puts them among the setup program's resources
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Errors.h"
#include "support/Records.h"
#include "tools/HostFiles.h"

namespace kestu {
namespace {

using Bytes = std::vector<uint8_t>;


std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A path inside a resource-script string: backslashes doubled, quotes doubled.
std::string RcString(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

// "\WebPage\css\" -> "/WebPage/css/".
std::string HostFolder(TextView entry) {
  std::string folder = ToUtf8(PayloadFolder(entry));
  for (char& c : folder)
    if (c == '\\') c = '/';
  return folder;
}

std::string AbsolutePath(HostFiles& os, const std::string& path) { return ToUtf8(os.GetFullPathName(FromUtf8(path))); }

int Make(const std::string& file, const std::string& record) {
  Bytes data = ReadHostFile(file);
  WriteHostFile(record, MakeRecord(data.data(), data.size()));
  return 0;
}

int Unpack(const std::string& record, const std::string& target) {
  HostFiles os;
  UnpackFile(os, FromUtf8(target), FromUtf8(record));
  return 0;
}

int Verify(const std::string& recordPath) {
  Bytes record = ReadHostFile(recordPath);
  MemoryReadStream source(record.data(), record.size());
  MemoryStream decoded;
  UnpackStream(source, decoded);
  Bytes again = MakeRecord(decoded.data(), decoded.size());
  if (again == record) {
    std::printf("%s: %zu bytes decode to %zu; re-encoding reproduces the record byte for byte\n", recordPath.c_str(),
                record.size(), decoded.size());
    return 0;
  }
  size_t at = 0;
  while (at < again.size() && at < record.size() && again[at] == record[at]) ++at;
  std::printf("%s: %zu bytes decode to %zu; re-encoding gives %zu bytes, first difference at byte %zu\n",
              recordPath.c_str(), record.size(), decoded.size(), again.size(), at);
  return 1;
}

int MakeAll(const std::string& payloadDir, const std::string& outDir) {
  HostFiles os;
  std::filesystem::create_directories(outDir);
  const std::string recordsDir = AbsolutePath(os, outDir);
  std::string script =
      "// The payload records, made by kestu-record make-all. Each is a resource of type \"MY\" + entry\n"
      "// and name entry, in upper case, under Chinese (Simplified), language 2052.\n"
      "LANGUAGE 0x04, 0x02\n";
  uint64_t decodedBytes = 0;
  uint64_t recordBytes = 0;
  for (TextView entry : PayloadNames) {
    const std::string name = ToUtf8(entry);
    Bytes data = ReadHostFile(payloadDir + HostFolder(entry) + ToUtf8(PayloadFileName(entry)));
    Bytes record = MakeRecord(data.data(), data.size());
    const std::string recordPath = recordsDir + "/" + name;
    WriteHostFile(recordPath, record);
    script += Upper(name) + " MY" + Upper(name) + " \"" + RcString(recordPath) + "\"\n";
    decodedBytes += data.size();
    recordBytes += record.size();
  }
  WriteHostFile(recordsDir + "/payload.rc", Bytes(script.begin(), script.end()));
  std::printf("%zu files, %llu bytes decoded, %llu bytes in records -> %s\n", PayloadNames.size(),
              static_cast<unsigned long long>(decodedBytes), static_cast<unsigned long long>(recordBytes),
              recordsDir.c_str());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kestu-record make FILE RECORD\n"
               "       kestu-record unpack RECORD TARGET\n"
               "       kestu-record verify RECORD\n"
               "       kestu-record make-all PAYLOAD_DIR OUT_DIR\n");
  return 2;
}

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 4) return Make(argv[2], argv[3]);
  if (command == "unpack" && argc == 4) return Unpack(argv[2], argv[3]);
  if (command == "verify" && argc == 3) return Verify(argv[2]);
  if (command == "make-all" && argc == 4) return MakeAll(argv[2], argv[3]);
  return Usage();
}

}  // namespace
}  // namespace kestu

int main(int argc, char** argv) {
  try {
    return kestu::Run(argc, argv);
  } catch (const kestu::KestuError& error) {
    std::fprintf(stderr, "%s: %s\n", error.Kind(), error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestu-record: %s\n", error.what());
    return 1;
  }
}
