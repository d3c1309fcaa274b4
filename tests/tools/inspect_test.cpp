// kestu-inspect: what a setup.exe carries, read on the host. Small PE files made here (PE32 and
// PE32+) hold the tree walk to known bytes; the built setup.exe files are read whole when the
// build made them, and checked against the payload they were built from.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/Records.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestBytes.h"
#include "tools/inspect/PeImage.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

fs::path BuildDir() {
  if (const char* dir = std::getenv("KESTU_BUILD_DIR"); dir && *dir) return dir;
  return fs::path(KESTU_SOURCE_DIR) / "build";
}

struct CommandResult {
  int exitCode;
  std::string output;
};
// Runs a command line; its exit code and what it printed on the outputs `redirect` sends to the pipe.
CommandResult Shell(const std::string& command, const std::string& redirect = "2>&1") {
  CommandResult run{-1, ""};
  FILE* pipe = ::popen(("{ " + command + "; } " + redirect).c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Inspect(const std::string& arguments) { return (BuildDir() / "host" / "kestu-inspect").string() + " " + arguments; }

std::string Version() {
  std::string version = ReadSourceFile("VERSION");
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

// --- A small PE made here: one section holding a resource tree. ---

void Put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

struct MadeResource {
  std::u16string type, name;  // text ids
  std::vector<uint8_t> data;
};

// The resource section of `resources` (each its own type; language 2052), for the section at `rva`.
std::vector<uint8_t> ResourceSection(const std::vector<MadeResource>& resources, uint32_t rva) {
  const size_t n = resources.size();
  // Root directory, one type directory and one name directory per resource, then the data
  // entries, the texts and the data.
  const size_t root = 0, types = 16 + n * 8, names = types + n * 24, entries = names + n * 24;
  size_t texts = entries + n * 16;
  std::vector<uint8_t> out(texts);
  auto directory = [&](size_t at, size_t count) { Put16(out, at + 12, static_cast<uint32_t>(count)); };
  auto text = [&](const std::u16string& value) {
    const size_t at = out.size();
    out.resize(at + 2 + value.size() * 2);
    Put16(out, at, static_cast<uint32_t>(value.size()));
    for (size_t i = 0; i < value.size(); ++i) Put16(out, at + 2 + i * 2, value[i]);
    return static_cast<uint32_t>(at) | 0x80000000u;
  };
  directory(root, n);
  for (size_t i = 0; i < n; ++i) {
    const size_t type = types + i * 24, name = names + i * 24, entry = entries + i * 16;
    Put32(out, root + 16 + i * 8, text(resources[i].type));
    Put32(out, root + 20 + i * 8, static_cast<uint32_t>(type) | 0x80000000u);
    Put16(out, type + 14, 1);  // one id entry
    Put32(out, type + 16, text(resources[i].name));
    Put32(out, type + 20, static_cast<uint32_t>(name) | 0x80000000u);
    Put16(out, name + 14, 1);
    Put32(out, name + 16, 2052);
    Put32(out, name + 20, static_cast<uint32_t>(entry));
    while (out.size() % 4) out.push_back(0);
    Put32(out, entry, rva + static_cast<uint32_t>(out.size()));
    Put32(out, entry + 4, static_cast<uint32_t>(resources[i].data.size()));
    out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
  }
  return out;
}

std::vector<uint8_t> MadePe(bool pe32Plus, const std::vector<MadeResource>& resources) {
  constexpr uint32_t kSectionRva = 0x1000, kSectionOffset = 0x200;
  const std::vector<uint8_t> section = resources.empty() ? std::vector<uint8_t>(16) : ResourceSection(resources, kSectionRva);
  const uint32_t optionalSize = pe32Plus ? 240 : 224;
  std::vector<uint8_t> pe(kSectionOffset + section.size());
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3C, 0x40);
  Put32(pe, 0x40, 0x00004550);
  Put16(pe, 0x44, pe32Plus ? 0x8664 : 0x14C);
  Put16(pe, 0x46, 1);
  Put16(pe, 0x54, optionalSize);
  const size_t optional = 0x58;
  Put16(pe, optional, pe32Plus ? 0x20B : 0x10B);
  const size_t directories = optional + (pe32Plus ? 108 : 92);
  Put32(pe, directories, 16);
  if (!resources.empty()) {
    Put32(pe, directories + 4 + 2 * 8, kSectionRva);
    Put32(pe, directories + 8 + 2 * 8, static_cast<uint32_t>(section.size()));
  }
  const size_t header = optional + optionalSize;
  std::copy_n(".rsrc", 5, pe.begin() + static_cast<long>(header));
  Put32(pe, header + 8, static_cast<uint32_t>(section.size()));
  Put32(pe, header + 12, kSectionRva);
  Put32(pe, header + 16, static_cast<uint32_t>(section.size()));
  Put32(pe, header + 20, kSectionOffset);
  std::copy(section.begin(), section.end(), pe.begin() + kSectionOffset);
  return pe;
}

std::vector<uint8_t> Record(const std::string& text) { return RecordBytesOf(text); }

TEST(PeImage, ReadsTheResourceTreeOfPe32AndPe32Plus) {
  for (bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    const PeImage image(MadePe(pe32Plus, {{u"MYKESTUEXE", u"KESTUEXE", {1, 2, 3}}, {u"MYZIPDLL", u"ZIPDLL", {4, 5}}}));
    EXPECT_EQ(image.IsPe32Plus(), pe32Plus);
    EXPECT_EQ(image.Machine(), pe32Plus ? 0x8664 : 0x14C);
    ASSERT_EQ(image.Resources().size(), 2u);
    const ResourceLeaf& second = image.Resources()[1];
    EXPECT_EQ(second.type.Show(), "MYZIPDLL");
    EXPECT_EQ(second.name.Show(), "ZIPDLL");
    EXPECT_EQ(second.language, 2052u);
    ASSERT_EQ(second.size, 2u);
    EXPECT_EQ(image.Data(second)[0], 4);
    EXPECT_EQ(image.Data(second)[1], 5);
    EXPECT_FALSE(image.Certificates());
  }
}

TEST(PeImage, FilesThatAreNoPeOrPointOutsideThemselvesAreRefused) {
  std::vector<uint8_t> pe = MadePe(false, {{u"MYKESTUEXE", u"KESTUEXE", {1}}});
  std::vector<uint8_t> farSignature = pe;
  Put32(farSignature, 0x3C, 0x7FFFFFF0);
  std::vector<uint8_t> resourcesBeyond = pe;
  Put32(resourcesBeyond, 0x58 + 96 + 2 * 8 + 4, 0x100000);  // the resource directory's size
  std::vector<uint8_t> dataBeyond = pe;
  Put32(dataBeyond, 0x200 + 16 + 8 + 24 + 24 + 4, 0x100000);  // the record's size in its data entry
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, "no MZ header: not a Windows program"},
      {"MZ pointing past the end", farSignature, "no PE signature where the MZ header points: not a Windows program"},
      {"resource tree larger than the file", resourcesBeyond, "RVA 0x1000 (1048576 bytes) lies in no section of the file"},
      {"resource larger than the file", dataBeyond, "RVA 0x1080 (1048576 bytes) lies in no section of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      PeImage image(c.bytes);
      ADD_FAILURE() << "taken";
    } catch (const NotAPeImage& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

class InspectTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(BuildDir() / "host" / "kestu-inspect")) GTEST_SKIP() << "no kestu-inspect under " << BuildDir();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(scratch_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return scratch_ / name;
  }
  std::string Write(const std::string& name, const std::string& text) { return Write(name, std::vector<uint8_t>(text.begin(), text.end())); }
  const HostTempFolder scratch_{"kestu-inspect"};
};

// A PE of ours made here: two entries of the catalogue, one damaged record, one that is not an entry.
TEST_F(InspectTool, ListsTheEntriesOfAMadeSetupWithFolderFileSizesAndDigests) {
  std::vector<uint8_t> damaged = Record("x");
  damaged[4] = 0;  // no zlib header
  const std::string exe = Write("made.exe", MadePe(true, {{u"MYHOMEHTM", u"HOMEHTM", Record("<html>home</html>")},
                                                          {u"MYKESTUEXE", u"KESTUEXE", Record("MZ program")},
                                                          {u"MYZIPDLL", u"ZIPDLL", damaged},
                                                          {u"MYOTHER", u"OTHER", Record("?")}}));
  const CommandResult run = Shell(Inspect(exe), "2>/dev/null");
  EXPECT_EQ(1, run.exitCode) << "a damaged record and 44 missing entries";
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (!fields.empty()) rows[fields[0]] = fields;
  }
  EXPECT_NE(run.output.find(exe + ": PE32+, machine 0x8664"), std::string::npos) << run.output;
  // Record sizes from zlib at level 6 (4 + stream), digests from sha256sum of the texts.
  EXPECT_EQ(rows["Homehtm"], (std::vector<std::string>{"Homehtm", "\\WebPage\\", "Home.htm", "25", "17",
                                                       "9688652bae9c8806e4e0ed8597b6a7d825ee36143116a3e038af2cc663411f77"}))
      << run.output;
  EXPECT_EQ(rows["Kestuexe"], (std::vector<std::string>{"Kestuexe", "\\", "Kestu.exe", "22", "10",
                                                        "8b06c5fc916e99e35b74afa2bf2fdcd079cc33d0f7e8e84859c69c529e4748d1"}))
      << run.output;
  ASSERT_GE(rows["Zipdll"].size(), 6u);
  EXPECT_EQ(rows["Zipdll"][5], "EZDecompressionError:");
  ASSERT_GE(rows["OTHER"].size(), 3u);
  EXPECT_EQ(rows["OTHER"][1], "?");
  EXPECT_NE(run.output.find("missing: CPUdll"), std::string::npos);
  EXPECT_NE(run.output.find("Signatures: none (no certificate table)"), std::string::npos);
}

TEST_F(InspectTool, RefusesWhatIsNoPeOrNotOursWithExit2) {
  const struct {
    const char* what;
    std::string file;
    std::string message;
  } cases[] = {
      {"a text", Write("notes.txt", "not a program\n"), "is not a PE file that can be read: no MZ header"},
      {"a PE without resources", Write("bare.exe", MadePe(false, {})), "is a PE file but not a Kestu setup program"},
      {"a PE with other resources", Write("other.exe", MadePe(false, {{u"MYOWN", u"OWN", Record("x")}})),
       "is a PE file but not a Kestu setup program"},
      {"no file", (scratch_ / "absent.exe"), "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult run = Shell(Inspect(c.file), "2>&1 >/dev/null");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.file), std::string::npos) << run.output;
  }
  for (const char* driver : {"i686/kestu-uidriver.exe", "x64/kestu-uidriver.exe"}) {
    const fs::path foreign = BuildDir() / driver;
    if (!fs::exists(foreign)) continue;
    SCOPED_TRACE(driver);
    const CommandResult run = Shell(Inspect(foreign.string()), "2>&1 >/dev/null");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(run.output.find("is a PE file but not a Kestu setup program: it carries no payload resources"),
              std::string::npos)
        << run.output;
  }
}

// The built programs: version block and manifest with the version of VERSION, the 46 entries
// with the digests of the payload folder they were made from, --check against sums made by
// sha256sum from that folder, and against altered sums.
class BuiltSetup : public InspectTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(BuiltSetup, ShowsVersionManifestAndPayloadAndChecksTheSums) {
  const std::string arch = GetParam();
  const fs::path exe = BuildDir() / (arch == "i686" ? "setup.exe" : "x64/setup.exe");
  const fs::path payload = BuildDir() / "payload" / arch;
  if (!fs::exists(exe) || !fs::is_directory(payload)) GTEST_SKIP() << "no " << exe << " or " << payload;
  const CommandResult run = Shell(Inspect(exe.string()), "2>&1");
  ASSERT_EQ(0, run.exitCode) << run.output;
  const std::string& out = run.output;
  EXPECT_NE(out.find(arch == "i686" ? ": PE32, machine 0x014C" : ": PE32+, machine 0x8664"), std::string::npos) << out;
  const std::string version = Version();
  for (const std::string& line : {"  FILEVERSION      " + version, "  PRODUCTVERSION   " + version,
                                  "    FileVersion        " + version, "    ProductVersion     " + version,
                                  std::string("  StringFileInfo 080403A8"), std::string("  Translation      0x0804 0x03A8"),
                                  std::string("    OriginalFilename   setup.exe"), std::string("  FILEFLAGSMASK    0x3F")})
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line;
  EXPECT_NE(out.find("name=\"Muzhou.Kestu.Setup\" version=\"" + version + "\""), std::string::npos);
  EXPECT_NE(out.find("requestedExecutionLevel level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(out.find("Payload: 46 entries in resource order"), std::string::npos);
  EXPECT_EQ(out.find("missing:"), std::string::npos);

  // The sums as sha256sum gives them over the payload folder, by the installed paths.
  std::string paths;
  for (TextView entry : PayloadNames) {
    std::string path = ToUtf8(PayloadFolder(entry)).substr(1) + ToUtf8(PayloadFileName(entry));
    for (char& c : path)
      if (c == '\\') c = '/';
    paths += " " + path;
  }
  const std::string sums = scratch_ / "SHA256SUMS";
  ASSERT_EQ(0, Shell("cd " + payload.string() + " && sha256sum" + paths + " >" + sums).exitCode);
  std::istringstream listed(ReadHostBytes(sums));
  for (std::string line; std::getline(listed, line);) {
    const std::string digest = line.substr(0, 64), path = line.substr(66);
    EXPECT_NE(out.find(digest), std::string::npos) << path << " is not carried with its digest";
  }
  const CommandResult matching = Shell(Inspect(exe.string() + " --check " + sums));
  EXPECT_EQ(0, matching.exitCode) << matching.output;
  EXPECT_NE(matching.output.find("46 product files match, 0 differences"), std::string::npos) << matching.output;

  // One digest changed, one line dropped, one line added.
  const std::string text = ReadHostBytes(sums);
  std::string tampered = text;
  const size_t home = tampered.find("  WebPage/Home.htm\n");
  ASSERT_NE(home, std::string::npos);
  tampered[home - 64] = tampered[home - 64] == '0' ? '1' : '0';
  const size_t zip = tampered.find("Zip.dll\n");
  tampered.erase(tampered.rfind('\n', zip) + 1, zip + 8 - (tampered.rfind('\n', zip) + 1));
  tampered += std::string(64, 'a') + "  WebPage/images/new.gif\n";
  const CommandResult differing = Shell(Inspect(exe.string() + " --check " + Write("TAMPERED", tampered)));
  EXPECT_EQ(1, differing.exitCode) << differing.output;
  for (const char* named : {"  WebPage/Home.htm: differs (listed ", "  Zip.dll: carried, not listed\n",
                            "  WebPage/images/new.gif: listed, not carried\n", "44 product files match, 3 differences"})
    EXPECT_NE(differing.output.find(named), std::string::npos) << named << "\n" << differing.output;
}

INSTANTIATE_TEST_SUITE_P(Arch, BuiltSetup, ::testing::Values("i686", "x64"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

// The release's own SHA256SUMS (tools/release/release.sh, unsigned) checks the i686 build, setup.exe's
// line included.
TEST_F(InspectTool, TheReleaseSumsCheckTheBuild) {
  const fs::path exe = BuildDir() / "setup.exe";
  if (!fs::exists(exe) || !fs::exists(BuildDir() / "records" / "i686" / "manifest.tsv"))
    GTEST_SKIP() << "no i686 build under " << BuildDir();
  const std::string out = scratch_ / "release";
  const CommandResult release = Shell(std::string(KESTU_SOURCE_DIR) + "/tools/release/release.sh --build " +
                                      BuildDir().string() + " --out " + out);
  ASSERT_EQ(0, release.exitCode) << release.output;
  const CommandResult run = Shell(Inspect(exe.string() + " --check " + out + "/SHA256SUMS"));
  EXPECT_EQ(0, run.exitCode) << run.output;
  // The stand-in build's release names its program as a test release of the version.
  EXPECT_NE(run.output.find("  Kestu-Setup-" + Version() + "-TEST.exe: this file matches the listed digest\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("46 product files match, 0 differences"), std::string::npos) << run.output;
}

// Signatures: none on the build; after signing with a throwaway key, the certificate table and the
// signature's digest; a second, nested signature with another digest is shown inside the first.
TEST_F(InspectTool, ShowsTheSignaturesNestedOnesIncluded) {
  const fs::path exe = BuildDir() / "setup.exe";
  if (!fs::exists(exe)) GTEST_SKIP() << "no " << exe;
  if (Shell("command -v osslsigncode && command -v openssl").exitCode != 0) GTEST_SKIP() << "no osslsigncode or openssl";
  const std::string key = scratch_ / "key.pem", cert = scratch_ / "cert.pem";
  const std::string once = scratch_ / "once.exe", twice = scratch_ / "twice.exe";
  ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=KestuInspectTest -keyout " + key +
                     " -out " + cert).exitCode);
  const std::string sign = "osslsigncode sign -certs " + cert + " -key " + key + " -time 1292025600";
  ASSERT_EQ(0, Shell(sign + " -h sha256 -in " + exe.string() + " -out " + once).exitCode);
  ASSERT_EQ(0, Shell(sign + " -nest -h sha512 -in " + once + " -out " + twice).exitCode);

  const CommandResult unsigned_ = Shell(Inspect(exe.string()));
  EXPECT_NE(unsigned_.output.find("Signatures: none (no certificate table)"), std::string::npos);
  const CommandResult signedOnce = Shell(Inspect(once));
  EXPECT_EQ(0, signedOnce.exitCode) << signedOnce.output;
  const std::string& one = signedOnce.output;
  EXPECT_NE(one.find("Signatures: certificate table at 0x"), std::string::npos) << one;
  EXPECT_NE(one.find("    signature 1: digest SHA256, signed with rsaEncryption\n"), std::string::npos) << one;
  EXPECT_NE(one.find("      signer /CN=KestuInspectTest\n"), std::string::npos) << one;
  EXPECT_NE(one.find("      time stamp none\n"), std::string::npos) << one;
  EXPECT_EQ(one.find("signature 2"), std::string::npos) << one;
  const CommandResult signedTwice = Shell(Inspect(twice));
  EXPECT_EQ(0, signedTwice.exitCode) << signedTwice.output;
  EXPECT_NE(signedTwice.output.find("    signature 1: digest SHA256"), std::string::npos) << signedTwice.output;
  EXPECT_NE(signedTwice.output.find("      signature 2: digest SHA512"), std::string::npos) << signedTwice.output;
}

}  // namespace
}  // namespace kestu
