// The sample payload as the build made it (build/payload/<arch>, build/records/<arch>): every
// record decodes to its file and is reproduced by compressing the file again, the sizes follow
// the shipped product's profile, the resource script lists the records, and the generator and
// the record tool behave as the build relies on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Records.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestBytes.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

fs::path BuildDir() {
  if (const char* dir = std::getenv("KESTU_BUILD_DIR"); dir && *dir) return dir;
#ifdef KESTU_SOURCE_DIR
  return fs::path(KESTU_SOURCE_DIR) / "build";
#else
  return "build";
#endif
}

std::string ReadAll(const fs::path& path) { return ReadHostBytes(path); }

// Where an entry's file lies under a payload folder ("\WebPage\css\" -> WebPage/css).
fs::path FileOf(const fs::path& payload, TextView entry) {
  std::string folder = ToUtf8(PayloadFolder(entry));
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return payload / folder.substr(1) / ToUtf8(PayloadFileName(entry));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Runs a command line; its exit code and what it printed on both outputs.
struct CommandResult {
  int exitCode;
  std::string output;
};
CommandResult Shell(const std::string& command) {
  CommandResult run{-1, ""};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SamplePayload : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    payload_ = BuildDir() / "payload" / GetParam();
    records_ = BuildDir() / "records" / GetParam();
    if (!fs::is_directory(payload_) || !fs::is_directory(records_))
      GTEST_SKIP() << "no sample payload at " << payload_ << " and " << records_ << " (tools/build.sh makes them)";
  }
  fs::path payload_;
  fs::path records_;
};

TEST_P(SamplePayload, EveryRecordDecodesToItsFileAndIsReproduced) {
  for (TextView entry : PayloadNames) {
    SCOPED_TRACE(ToUtf8(entry));
    const std::string file = ReadAll(FileOf(payload_, entry));
    const std::string record = ReadAll(records_ / ToUtf8(entry));
    ASSERT_FALSE(record.empty());

    MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    MemoryStream decoded;
    UnpackStream(source, decoded);
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == file) << "decoded bytes differ from the file";

    std::vector<uint8_t> again = RecordBytesOf(file);
    EXPECT_TRUE(std::string(again.begin(), again.end()) == record) << "compressing the file again differs";
  }
}

TEST_P(SamplePayload, SizesFollowTheShippedProfile) {
  uint64_t decodedTotal = 0, recordTotal = 0;
  std::map<uint64_t, std::string> bySize, byRecord;
  for (TextView entry : PayloadNames) {
    const uint64_t size = fs::file_size(FileOf(payload_, entry));
    const uint64_t record = fs::file_size(records_ / ToUtf8(entry));
    decodedTotal += size;
    recordTotal += record;
    bySize[size] = ToUtf8(entry);
    byRecord[record] = ToUtf8(entry);
  }
  EXPECT_EQ(16649305u, decodedTotal);
  EXPECT_NEAR(8075077.0, static_cast<double>(recordTotal), 8075077.0 * 0.02);
  EXPECT_EQ(2478080u, fs::file_size(payload_ / "Kestu.exe"));
  EXPECT_EQ(2478080u, bySize.rbegin()->first) << "the main program is the largest file";
  EXPECT_EQ(269u, bySize.begin()->first);
  EXPECT_EQ(2473u, fs::file_size(payload_ / "WebPage/images/Ipg.gif"));
  EXPECT_EQ(2488u, fs::file_size(records_ / "Ipggif")) << "a picture that does not shrink grows by its framing";
  EXPECT_EQ(153u, byRecord.begin()->first);
  EXPECT_EQ("Kestuexe", byRecord.rbegin()->second);
  EXPECT_NEAR(1273282.0, static_cast<double>(byRecord.rbegin()->first), 1273282.0 * 0.01);

  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(payload_)) files += item.is_regular_file();
  EXPECT_EQ(kPayloadCount, files) << "nothing else lies in the payload folder";
}

TEST_P(SamplePayload, ResourceScriptListsTheRecordsInCatalogueOrder) {
  std::istringstream script(ReadAll(records_ / "payload.rc"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);)
    if (!line.empty() && line.rfind("//", 0) != 0) lines.push_back(line);
  ASSERT_EQ(1 + kPayloadCount, lines.size());
  EXPECT_EQ("LANGUAGE 0x04, 0x02", lines[0]) << "Chinese (Simplified), 2052";
  const std::string folder = fs::canonical(records_).string();
  for (size_t i = 0; i < kPayloadCount; ++i) {
    const std::string entry = ToUtf8(PayloadNames[i]);
    EXPECT_EQ(Upper(entry) + " MY" + Upper(entry) + " \"" + folder + "/" + entry + "\"", lines[1 + i]);
  }
}

TEST_P(SamplePayload, GeneratorGivesTheSameBytesAgain) {
  const fs::path generator = BuildDir() / "host" / "kestu-payload";
  const fs::path standin = BuildDir() / "cmake" / GetParam() / "standin" / "kestu-standin.exe";
  if (!fs::exists(generator) || !fs::exists(standin)) GTEST_SKIP() << "no " << generator << " or " << standin;
  const HostTempFolder againFolder("kestu-payload-again");
  const fs::path again = againFolder.Path();
  CommandResult run = Shell(generator.string() + " --standin " + standin.string() + " --out " + again.string());
  ASSERT_EQ(0, run.exitCode) << run.output;
  for (TextView entry : PayloadNames) {
    SCOPED_TRACE(ToUtf8(entry));
    EXPECT_TRUE(ReadAll(FileOf(again, entry)) == ReadAll(FileOf(payload_, entry)));
  }
}

INSTANTIATE_TEST_SUITE_P(Arch, SamplePayload, ::testing::Values("i686", "x64"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

TEST(SamplePayloadArches, ProgramsHaveTheSameSizesOnBothArchitectures) {
  const fs::path i686 = BuildDir() / "payload" / "i686", x64 = BuildDir() / "payload" / "x64";
  if (!fs::is_directory(i686) || !fs::is_directory(x64)) GTEST_SKIP() << "needs both payloads under " << BuildDir();
  for (TextView entry : PayloadNames) {
    SCOPED_TRACE(ToUtf8(entry));
    EXPECT_EQ(fs::file_size(FileOf(i686, entry)), fs::file_size(FileOf(x64, entry)));
  }
  EXPECT_NE(ReadAll(i686 / "Kestu.exe"), ReadAll(x64 / "Kestu.exe")) << "each carries its own stand-in program";
}

TEST(RecordTool, VerifiesUnpacksAndReportsErrors) {
  const fs::path tool = BuildDir() / "host" / "kestu-record";
  if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool;
  const HostTempFolder scratch("kestu-record-tool");
  const fs::path dir = scratch.Path();
  const std::string content = "[KestuMain]\r\nSkin=0\r\nAlpha=255\r\n";
  std::ofstream(dir / "file.ini", std::ios::binary) << content;

  CommandResult make = Shell(tool.string() + " make " + (dir / "file.ini").string() + " " + (dir / "file.rec").string());
  ASSERT_EQ(0, make.exitCode) << make.output;
  std::vector<uint8_t> expected = RecordBytesOf(content);
  EXPECT_TRUE(ReadAll(dir / "file.rec") == std::string(expected.begin(), expected.end()));

  EXPECT_EQ(0, Shell(tool.string() + " verify " + (dir / "file.rec").string()).exitCode);
  CommandResult unpack = Shell(tool.string() + " unpack " + (dir / "file.rec").string() + " " + (dir / "out.ini").string());
  EXPECT_EQ(0, unpack.exitCode) << unpack.output;
  EXPECT_EQ(content, ReadAll(dir / "out.ini"));

  // A record that decodes but was not made at level 6 is not reproduced.
  std::string level9 = ReadAll(dir / "file.rec");
  level9[5] = '\xDA';  // header of level 9: decodes the same, differs from what make writes
  std::ofstream(dir / "level9.rec", std::ios::binary) << level9;
  EXPECT_EQ(1, Shell(tool.string() + " verify " + (dir / "level9.rec").string()).exitCode);

  CommandResult missing = Shell(tool.string() + " unpack " + (dir / "none.rec").string() + " " + (dir / "x").string());
  EXPECT_EQ(1, missing.exitCode);
  EXPECT_EQ("EFOpenError: Cannot open file \"" + (dir / "none.rec").string() +
                "\". The system cannot find the file specified.\n",
            missing.output);
  EXPECT_FALSE(fs::exists(dir / "x"));

  std::ofstream(dir / "cut.rec", std::ios::binary) << ReadAll(dir / "file.rec").substr(0, 9);
  CommandResult cut = Shell(tool.string() + " unpack " + (dir / "cut.rec").string() + " " + (dir / "x").string());
  EXPECT_EQ(1, cut.exitCode);
  EXPECT_EQ("kestu-record: " + (dir / "cut.rec").string() + ": EReadError: Stream read error\n", cut.output);
  EXPECT_FALSE(fs::exists(dir / "x"));
  CommandResult cutVerify = Shell(tool.string() + " verify " + (dir / "cut.rec").string());
  EXPECT_EQ(1, cutVerify.exitCode);
  EXPECT_EQ("kestu-record: " + (dir / "cut.rec").string() + ": EReadError: Stream read error\n", cutVerify.output);
  std::string damaged = ReadAll(dir / "file.rec");
  damaged[4] = '\x00';  // no zlib header
  std::ofstream(dir / "damaged.rec", std::ios::binary) << damaged;
  CommandResult bad = Shell(tool.string() + " unpack " + (dir / "damaged.rec").string() + " " + (dir / "x").string());
  EXPECT_EQ(1, bad.exitCode);
  EXPECT_EQ("kestu-record: " + (dir / "damaged.rec").string() + ": EZDecompressionError: data error\n", bad.output);

  // The file errors speak as the setup program's on Windows: its kinds, Windows' texts.
  fs::create_directories(dir / "folder.rec");
  const struct {
    fs::path record, target;
    std::string output;
  } failures[] = {
      {dir / "missing" / "none.rec", dir / "x",
       "EFOpenError: Cannot open file \"" + (dir / "missing" / "none.rec").string() +
           "\". The system cannot find the path specified.\n"},
      {dir / "folder.rec", dir / "x",
       "EFOpenError: Cannot open file \"" + (dir / "folder.rec").string() + "\". Access is denied.\n"},
      {dir / "file.rec", dir / "missing" / "out.ini",
       "EFCreateError: Cannot create file \"" + (dir / "missing" / "out.ini").string() +
           "\". The system cannot find the path specified.\n"},
      {dir / "file.rec", dir / "folder.rec",
       "EFCreateError: Cannot create file \"" + (dir / "folder.rec").string() + "\". Access is denied.\n"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.record.string() + " -> " + failure.target.string());
    CommandResult run = Shell(tool.string() + " unpack " + failure.record.string() + " " + failure.target.string());
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(failure.output, run.output);
  }
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// --help prints the usage and succeeds; an unknown command or option is refused with exit 2.
TEST(PayloadTools, HelpAndUnknownOptions) {
  for (const char* name : {"kestu-record", "kestu-payload", "kestu-inspect"}) {
    SCOPED_TRACE(name);
    const fs::path tool = BuildDir() / "host" / name;
    if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool;
    const CommandResult help = Shell("{ " + tool.string() + " --help 2>/dev/null; }");  // the usage on standard output
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.output.rfind(std::string("usage: ") + name, 0)) << help.output;
    for (const char* wrong : {" --frobnicate", " --help extra", ""}) {
      const CommandResult run = Shell("{ " + tool.string() + wrong + " 2>&1 >/dev/null; }");  // on standard error
      EXPECT_EQ(2, run.exitCode) << wrong;
      EXPECT_NE(std::string::npos, run.output.find(std::string("usage: ") + name)) << wrong << ": " << run.output;
    }
  }
}

// The same for the programs that run without arguments (a machine, a benchmark): --help and an
// unknown option only.
TEST(HostTools, HelpAndUnknownOptions) {
  for (const char* name : {"setup-sim", "kestu-bench", "kestu-profile-bench"}) {
    SCOPED_TRACE(name);
    const fs::path tool = BuildDir() / "host" / name;
    if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool;
    const CommandResult help = Shell("{ " + tool.string() + " --help 2>/dev/null; }");
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.output.find(std::string("usage: ") + name)) << help.output;
    const CommandResult wrong = Shell("{ " + tool.string() + " --frobnicate 2>&1 >/dev/null; }");
    EXPECT_EQ(2, wrong.exitCode);
    EXPECT_NE(std::string::npos, wrong.output.find(std::string("usage: ") + name)) << wrong.output;
  }
}

// kestu-bench names each part on standard error as it starts, so a long run shows where it is;
// standard output keeps the figures alone, as scripts read them.
TEST(HostTools, BenchNamesWhatItMeasuresOnStandardErrorOnly) {
  const fs::path tool = BuildDir() / "host" / "kestu-bench";
  const fs::path records = BuildDir() / "records" / "i686";
  if (!fs::exists(tool) || !fs::exists(records)) GTEST_SKIP() << "no " << tool << " or " << records;
  const std::string command = tool.string() + " --only decoders --repetitions 1 --records " + records.string();
  const CommandResult progress = Shell("{ " + command + " 2>&1 >/dev/null; }");
  EXPECT_EQ(0, progress.exitCode);
  EXPECT_EQ("kestu-bench: measuring decoders (1 of 1), 1 repetition...\n", progress.output);
  const CommandResult figures = Shell("{ " + command + " 2>/dev/null; }");
  EXPECT_EQ(0, figures.exitCode);
  EXPECT_EQ(0u, figures.output.find("repetitions: 1; median")) << figures.output;
  EXPECT_NE(std::string::npos, figures.output.find("decoding the 46 records")) << figures.output;
  EXPECT_EQ(std::string::npos, figures.output.find("kestu-bench:")) << figures.output;
}

TEST(HostTools, BenchInstallsTheRecordsItIsGiven) {
  const fs::path tool = BuildDir() / "host" / "kestu-bench";
  const fs::path records = BuildDir() / "records" / "i686";
  if (!fs::exists(tool) || !fs::exists(records)) GTEST_SKIP() << "no " << tool << " or " << records;
  // A folder with every record, one of them not deflate data: a run that installs these fails.
  const HostTempFolder folder("kestu-bench-records");
  const fs::path given = fs::path(folder.Path()) / "records";
  fs::copy(records, given);
  const fs::path broken = given / ToUtf8(PayloadNames[0]);
  std::string bytes = ReadHostBytes(broken);
  ASSERT_GT(bytes.size(), 12u);
  std::fill(bytes.begin() + 8, bytes.end(), '\xff');
  std::ofstream(broken, std::ios::binary | std::ios::trunc) << bytes;
  const CommandResult run =
      Shell(tool.string() + " --only install --repetitions 1 --records " + given.string() + " 2>&1");
  EXPECT_NE(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("a measured run failed")) << run.output;
}

}  // namespace
}  // namespace kestu
