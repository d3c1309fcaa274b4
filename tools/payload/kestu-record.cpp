// kestu-record: makes, decodes and checks payload records.
//   kestu-record make FILE RECORD          record of FILE (size field + zlib level 6)
//   kestu-record unpack RECORD TARGET      decodes RECORD into TARGET with the setup program's decoder
//   kestu-record verify RECORD             decodes and re-encodes; exit 0 when byte for byte equal
//   kestu-record make-all PAYLOAD_DIR OUT_DIR
//       the 46 records (OUT_DIR/<entry>) from the files laid out as installed,
//       OUT_DIR/payload.rc that puts them among the setup program's resources, and
//       OUT_DIR/manifest.tsv: entry, file name, install folder, size and record size, in install order
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Errors.h"
#include "support/Records.h"
#include "tools/payload/HostFileIo.h"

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

std::runtime_error TooLarge(const std::string& file) {
  return std::runtime_error(file + ": larger than a record can carry (at most " + std::to_string(kLargestRecordSize) +
                            " bytes)");
}

struct Deflater {
  Deflater() {
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream stream{};
};

// The record of a file, compressed as it is read: the same bytes as MakeRecord on the whole
// file, while only the compressed stream is held, and no more than the size field can carry
// is ever read (a device or an endless pipe stops at the limit).
Bytes MakeRecordOfFile(const std::string& path) {
  HostDescriptor input(OpenHostFileForReading(path));
  struct stat st;
  if (fstat(input.Get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kLargestRecordSize)
    throw TooLarge(path);
  Deflater deflater;
  Bytes record(4, 0);
  std::vector<uint8_t> in(65536), out(65536);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(input.Get(), in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(u"Stream read error");
    total += static_cast<uint64_t>(n);
    if (total > kLargestRecordSize) throw TooLarge(path);
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    deflater.stream.next_in = in.data();
    deflater.stream.avail_in = static_cast<uInt>(n);
    int code;
    do {
      deflater.stream.next_out = out.data();
      deflater.stream.avail_out = static_cast<uInt>(out.size());
      code = deflate(&deflater.stream, flush);
      if (code == Z_STREAM_ERROR) throw std::runtime_error("zlib could not compress " + path);
      record.insert(record.end(), out.data(), out.data() + (out.size() - deflater.stream.avail_out));
    } while (deflater.stream.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  for (int i = 0; i < 4; ++i) record[static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (8 * i));
  return record;
}

int Make(const std::string& file, const std::string& record) {
  const Bytes bytes = OnFile(file, [&] { return MakeRecordOfFile(file); });
  OnFile(record, [&] { UpdateHostFile(record, bytes); });
  return 0;
}

// As the setup program's UnpackFile: the target is touched only once the whole record decoded.
int Unpack(const std::string& record, const std::string& target) {
  MemoryStream decoded;
  OnFile(record, [&] {
    const Bytes bytes = ReadHostFile(record);
    MemoryReadStream source(bytes.data(), bytes.size());
    UnpackStream(source, decoded);
  });
  OnFile(target, [&] { WriteHostFile(target, decoded); });
  return 0;
}

int Verify(const std::string& recordPath) {
  const Bytes record = OnFile(recordPath, [&] { return ReadHostFile(recordPath); });
  MemoryStream decoded;
  OnFile(recordPath, [&] {
    MemoryReadStream source(record.data(), record.size());
    UnpackStream(source, decoded);
  });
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
  std::filesystem::create_directories(outDir);
  const std::string recordsDir = FullHostPath(outDir);
  std::string script =
      "// The payload records, made by kestu-record make-all. Each is a resource of type \"MY\" + entry\n"
      "// and name entry, in upper case, under Chinese (Simplified), language 2052.\n"
      "LANGUAGE 0x04, 0x02\n";
  std::string manifest = "entry\tfile\tfolder\tsize\trecord_size\n";
  uint64_t decodedBytes = 0;
  uint64_t recordBytes = 0;
  for (TextView entry : PayloadNames) {
    const std::string name = ToUtf8(entry);
    const std::string filePath = payloadDir + HostFolder(entry) + ToUtf8(PayloadFileName(entry));
    const Bytes record = OnFile(filePath, [&] { return MakeRecordOfFile(filePath); });
    const std::string recordPath = recordsDir + "/" + name;
    OnFile(recordPath, [&] { UpdateHostFile(recordPath, record); });
    script += Upper(name) + " MY" + Upper(name) + " \"" + RcString(recordPath) + "\"\n";
    const uint64_t size = record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint64_t>(record[3]) << 24;
    manifest += name + "\t" + ToUtf8(PayloadFileName(entry)) + "\t" + ToUtf8(PayloadFolder(entry)) + "\t" +
                std::to_string(size) + "\t" + std::to_string(record.size()) + "\n";
    decodedBytes += size;
    recordBytes += record.size();
  }
  const std::string manifestPath = recordsDir + "/manifest.tsv", scriptPath = recordsDir + "/payload.rc";
  OnFile(manifestPath, [&] { UpdateHostFile(manifestPath, Bytes(manifest.begin(), manifest.end())); });
  OnFile(scriptPath, [&] { UpdateHostFile(scriptPath, Bytes(script.begin(), script.end())); });
  std::printf("%zu files, %llu bytes decoded, %llu bytes in records -> %s\n", PayloadNames.size(),
              static_cast<unsigned long long>(decodedBytes), static_cast<unsigned long long>(recordBytes),
              recordsDir.c_str());
  return 0;
}

constexpr char kUsage[] =
    "usage: kestu-record make FILE RECORD          record of FILE: 4-byte LE size + zlib level 6 stream\n"
    "       kestu-record unpack RECORD TARGET      decode RECORD into TARGET as setup.exe does\n"
    "       kestu-record verify RECORD             decode, re-encode, compare byte for byte (exit 1: differs)\n"
    "       kestu-record make-all PAYLOAD_DIR OUT_DIR\n"
    "                                              the 46 records, payload.rc and manifest.tsv from the\n"
    "                                              files laid out as installed\n"
    "       kestu-record --help\n"
    "An error names its file and the setup program's error kind; exit 1 on an error, 2 on a wrong command.\n";

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 2 && (command == "--help" || command == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "make" && argc == 4) return Make(argv[2], argv[3]);
  if (command == "unpack" && argc == 4) return Unpack(argv[2], argv[3]);
  if (command == "verify" && argc == 3) return Verify(argv[2]);
  if (command == "make-all" && argc == 4) return MakeAll(argv[2], argv[3]);
  std::fputs(kUsage, stderr);
  return 2;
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
