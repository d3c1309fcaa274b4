// Writes the hand-made records of tests/harness/DeflateCases.h as seeds of fuzz_unpack_stream:
//   make_unpack_seeds DIR      (one file a record, named after it, prefix "code-")
// The seeds in tests/fuzz/corpus/fuzz_unpack_stream are this program's output, committed.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/harness/DeflateCases.h"

namespace {

// "one distance codeword, the stream uses '1'" -> "code-one-distance-codeword-the-stream-uses-1"
std::string FileName(const std::string& name) {
  std::string file = "code-";
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      file += c;
    } else if (c >= 'A' && c <= 'Z') {
      file += static_cast<char>(c - 'A' + 'a');
    } else if (c == ' ' || c == '/' || c == '-') {
      if (file.back() != '-') file += '-';
    }
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_unpack_seeds DIR\n");
    return 2;
  }
  for (const auto& record : kestu::deflate_bits::HandMadeRecords()) {
    const std::string path = std::string(argv[1]) + "/" + FileName(record.name);
    std::ofstream out(path, std::ios::binary);
    out.write(record.record.data(), static_cast<std::streamsize>(record.record.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make_unpack_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
