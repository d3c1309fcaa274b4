// kestu-payload: lays out the payload, the 46 files of the product as installed.
//   kestu-payload --standin EXE --out DIR [--source DIR]     the sample payload (stand-ins)
//   kestu-payload --from DIR --out DIR [--digests FILE]      the product's real files
// --from takes the 46 files from a folder where they sit as installed (sub-folders included,
// names in any case); it refuses a folder that lacks any of them, links that leave the folder or
// loop, and empty programs or libraries; it lists files it does not carry and empty texts.
// Like the sample, only files whose bytes changed are rewritten.
// The texts, pages and pictures are committed under resources/payload (the default --source)
// and copied. The programs and libraries are the stand-in program padded to their sizes with
// an overlay of filler: runs of text-like words and of random bytes, from a generator seeded by
// the entry, so that the records compress about as the shipped ones did. The output is the same
// byte for byte on every run; the file sizes are the same for both architectures.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Catalogue.h"
#include "tools/payload/HostFileIo.h"
#include "tools/payload/PayloadSource.h"

#ifndef KESTU_PAYLOAD_SOURCE
#define KESTU_PAYLOAD_SOURCE "resources/payload"
#endif

namespace kestu {
namespace {

using Bytes = std::vector<uint8_t>;

enum class Source { Committed, Program };

struct SampleFile {
  TextView entry;
  uint32_t size;
  Source source;
  // Programs: share of the overlay, in ten-thousandths, that is random bytes (the rest is text).
  uint32_t randomShare;
};

// Catalogue order. The committed files must have exactly these sizes; the programs are
// padded to theirs (multiples of 512, as linkers lay them out).
constexpr SampleFile kSampleFiles[] = {
    {u"whatsnewtxt", 2015, Source::Committed, 0},
    {u"KestuVersionini", 269, Source::Committed, 0},
    {u"KestuConfigini", 634, Source::Committed, 0},
    {u"Kestuexe", 2478080, Source::Program, 3042},
    {u"CPUdll", 376832, Source::Program, 2451},
    {u"KestuCheckdll", 1112576, Source::Program, 2096},
    {u"KestuCleandll", 868352, Source::Program, 2218},
    {u"Resourcesdll", 1646592, Source::Program, 4991},
    {u"Zipdll", 253952, Source::Program, 2840},
    {u"KestuNetdll", 412672, Source::Program, 2284},
    {u"KestuLibrarydll", 252416, Source::Program, 2572},
    {u"BugReportexe", 528384, Source::Program, 2447},
    {u"KestuCmdexe", 702464, Source::Program, 2212},
    {u"KestuTaskMgrexe", 1017856, Source::Program, 2343},
    {u"KestuCleanexe", 955392, Source::Program, 2216},
    {u"KestuCleanListdat", 7321, Source::Committed, 0},
    {u"KestuShortCutexe", 769024, Source::Program, 2337},
    {u"KestuRegCleanexe", 884736, Source::Program, 2214},
    {u"KestuSplitterexe", 651264, Source::Program, 2333},
    {u"KestuActiveXdat", 76831, Source::Committed, 0},
    {u"IEManagerexe", 830464, Source::Program, 2099},
    {u"KestuStartRunexe", 877568, Source::Program, 2199},
    {u"ServicesManagerexe", 796672, Source::Program, 2348},
    {u"KestuUpdateexe", 611328, Source::Program, 2478},
    {u"Uninstallexe", 489472, Source::Program, 2607},
    {u"Lisensetxt", 2692, Source::Committed, 0},
    {u"Homehtm", 2370, Source::Committed, 0},
    {u"stylecss", 2100, Source::Committed, 0},
    {u"topgif", 14810, Source::Committed, 0},
    {u"middlegif", 357, Source::Committed, 0},
    {u"bottomgif", 4293, Source::Committed, 0},
    {u"lefttopgif", 391, Source::Committed, 0},
    {u"linegif", 809, Source::Committed, 0},
    {u"leftbottomgif", 398, Source::Committed, 0},
    {u"rightbottomgif", 397, Source::Committed, 0},
    {u"righttopgif", 393, Source::Committed, 0},
    {u"effortgif", 860, Source::Committed, 0},
    {u"Ipggif", 2473, Source::Committed, 0},
    {u"FileCheckgif", 998, Source::Committed, 0},
    {u"Checkhtm", 2008, Source::Committed, 0},
    {u"Opthtm", 1842, Source::Committed, 0},
    {u"SafeOpthtm", 1767, Source::Committed, 0},
    {u"Cleanhtm", 1796, Source::Committed, 0},
    {u"Beahtm", 1685, Source::Committed, 0},
    {u"Repairhtm", 1808, Source::Committed, 0},
    {u"Toolshtm", 1892, Source::Committed, 0},
};
static_assert(std::size(kSampleFiles) == kPayloadCount);

constexpr uint64_t TotalSize() {
  uint64_t total = 0;
  for (const SampleFile& file : kSampleFiles) total += file.size;
  return total;
}
constexpr uint32_t SmallestSize() {
  uint32_t smallest = UINT32_MAX;
  for (const SampleFile& file : kSampleFiles) smallest = std::min(smallest, file.size);
  return smallest;
}
// The size profile of the shipped product.
static_assert(TotalSize() == 16649305);
static_assert(kSampleFiles[3].size == 2478080);
static_assert(SmallestSize() == 269);

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

// Words of the kind a Delphi program carries: class and property names, unit names, texts.
constexpr std::string_view kWords[] = {
    "TForm",        "TButton",      "TLabel",        "TPanel",       "TImage",       "TEdit",
    "TMemo",        "TListView",    "TTreeView",     "TPageControl", "TTabSheet",    "TTimer",
    "TCheckBox",    "TComboBox",    "TPopupMenu",    "TMenuItem",    "TStatusBar",   "TProgressBar",
    "TRegistry",    "TIniFile",     "TStringList",   "TFileStream",  "TThread",      "TObject",
    "OnClick",      "OnCreate",     "OnDestroy",     "OnShow",       "OnTimer",      "OnChange",
    "Caption",      "Left",         "Top",           "Width",        "Height",       "Visible",
    "Enabled",      "TabOrder",     "Font.Charset",  "GB2312_CHARSET", "Font.Name",  "Font.Height",
    "ParentFont",   "Align",        "alClient",      "alTop",        "BorderStyle",  "bsNone",
    "Picture.Data", "ImageIndex",   "Items.Strings", "Columns",      "ViewStyle",    "vsReport",
    "SysUtils",     "Classes",      "Windows",       "Messages",     "Graphics",     "Controls",
    "Forms",        "Dialogs",      "StdCtrls",      "ExtCtrls",     "ComCtrls",     "ShellAPI",
    "KestuMain",    "KestuClean",   "KestuCheck",    "KestuLibrary", "KestuNet",     "Resources",
    "SOFTWARE\\Kestu", "Install_Dir", "LastTime",    "LastUpdate",   "KestuConfig.ini", "Skin",
    "Alpha",        "AutoBak",      "WorkTip",       "Sound",        "ScanReadOnly", "DelRecyble",
    "HKEY_LOCAL_MACHINE", "CurrentVersion\\Run", "Services", "Uninstall", "DisplayName", "ImagePath",
    "kernel32.dll", "user32.dll",   "advapi32.dll",  "shell32.dll",  "comctl32.dll", "ole32.dll",
    "GetProcAddress", "LoadLibraryW", "RegOpenKeyExW", "RegQueryValueExW", "CreateFileW", "ReadFile",
    "FindFirstFileW", "FindNextFileW", "GetWindowsDirectoryW", "SHGetFolderPathW", "MessageBoxW",
    "\xC7\xE0\xD3\xD6\xB0\xD9\xB1\xA6",  // 青柚百宝
    "\xCF\xB5\xCD\xB3\xBC\xEC\xB2\xE2",  // 系统检测
    "\xCF\xB5\xCD\xB3\xD3\xC5\xBB\xAF",  // 系统优化
    "\xC0\xAC\xBB\xF8\xCE\xC4\xBC\xFE",  // 垃圾文件
    "\xD7\xA2\xB2\xE1\xB1\xED",          // 注册表
    "\xC8\xCE\xCE\xF1\xB9\xDC\xC0\xED\xC6\xF7",  // 任务管理器
    "\xC6\xF4\xB6\xAF\xCF\xEE",          // 启动项
    "\xC8\xB7\xB6\xA8",                  // 确定
    "\xC8\xA1\xCF\xFB",                  // 取消
};
constexpr std::string_view kSeparators[] = {std::string_view("\0", 1), " ", "\r\n", ".", std::string_view("\0\0\0\0", 4)};

// The overlay of one program: runs of 64 to 4,095 bytes, each random bytes or words. A run is
// random whenever the random bytes so far fall short of their share, which keeps the mix, and so
// the compressed size, steady along the file.
Bytes Filler(TextView entry, size_t length, uint32_t randomShare) {
  uint64_t seed = 0xCBF29CE484222325ull;  // FNV-1a of the entry
  for (char16_t c : entry) seed = (seed ^ c) * 0x100000001B3ull;
  Random random(seed);
  Bytes out;
  out.reserve(length);
  uint64_t randomBytes = 0;
  while (out.size() < length) {
    const size_t end = std::min(length, out.size() + 64 + random.Below(4032));
    if (randomBytes * 10000 < uint64_t{out.size()} * randomShare) {
      randomBytes += end - out.size();
      while (out.size() < end) out.push_back(static_cast<uint8_t>(random.Next() >> 24));
      continue;
    }
    while (out.size() < end) {
      std::string_view word = random.Below(8) == 0 ? std::string_view() : kWords[random.Below(std::size(kWords))];
      std::string number = word.empty() ? std::to_string(random.Below(100000)) : std::string();
      std::string_view separator = kSeparators[random.Below(std::size(kSeparators))];
      for (std::string_view piece : {word.empty() ? std::string_view(number) : word, separator})
        for (char c : piece)
          if (out.size() < end) out.push_back(static_cast<uint8_t>(c));
    }
  }
  return out;
}


void LayOut(const std::string& standinPath, const std::string& outDir, const std::string& sourceDir) {
  const Bytes standin = OnFile(standinPath, [&] { return ReadHostFile(standinPath); });
  uint64_t total = 0;
  for (size_t i = 0; i < kPayloadCount; ++i) {
    const SampleFile& file = kSampleFiles[i];
    if (file.entry != PayloadNames[i]) throw std::logic_error("the size table is not in catalogue order");
    const std::string relative = "/" + ExpectedRelativePath(file.entry);
    Bytes data;
    if (file.source == Source::Committed) {
      data = OnFile(sourceDir + relative, [&] { return ReadHostFile(sourceDir + relative); });
      if (data.size() != file.size)
        throw std::runtime_error(sourceDir + relative + " has " + std::to_string(data.size()) + " bytes, the table says " +
                                 std::to_string(file.size));
    } else {
      if (standin.size() > file.size) throw std::runtime_error("the stand-in program is larger than " + relative);
      data = standin;
      Bytes overlay = Filler(file.entry, file.size - standin.size(), file.randomShare);
      data.insert(data.end(), overlay.begin(), overlay.end());
    }
    std::filesystem::create_directories(std::filesystem::path(outDir + relative).parent_path());
    OnFile(outDir + relative, [&] { UpdateHostFile(outDir + relative, data); });
    total += data.size();
  }
  std::printf("%zu files, %llu bytes -> %s\n", kPayloadCount, static_cast<unsigned long long>(total), outDir.c_str());
}

std::string Sha256Hex(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return hex;
}

// `digests`, when given, lists the SHA-256 of each laid-out file (sha256sum's form, install
// order); it is rewritten only when that list changes, so a build that depends on it makes the
// records again exactly when a file's bytes changed, whatever the files' times.
void CopyFromFolder(const std::string& from, const std::string& outDir, const std::string& digests) {
  const PayloadSourcePlan plan = MatchPayloadSource(ListFolder(from));
  if (!plan.extras.empty()) {
    std::fprintf(stderr, "kestu-payload: %zu files in %s are not carried (no payload entry names them):%s\n",
                 plan.extras.size(), from.c_str(), JoinNames(plan.extras).c_str());
  }
  if (!plan.emptyFiles.empty()) {
    std::fprintf(stderr, "kestu-payload: warning: %zu files in %s are empty (carried as they are):%s\n",
                 plan.emptyFiles.size(), from.c_str(), JoinNames(plan.emptyFiles).c_str());
  }
  uint64_t total = 0;
  std::string list;
  for (size_t i = 0; i < kPayloadCount; ++i) {
    const std::string source = from + "/" + plan.files[i];
    const Bytes data = OnFile(source, [&] { return ReadHostFile(source); });
    const std::string relative = ExpectedRelativePath(PayloadNames[i]);
    const std::string target = outDir + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    OnFile(target, [&] { UpdateHostFile(target, data); });
    total += data.size();
    list += Sha256Hex(data) + "  " + relative + "\n";
  }
  if (!digests.empty()) OnFile(digests, [&] { UpdateHostFile(digests, Bytes(list.begin(), list.end())); });
  std::printf("%zu files, %llu bytes from %s -> %s\n", kPayloadCount, static_cast<unsigned long long>(total),
              from.c_str(), outDir.c_str());
}

constexpr char kUsage[] =
    "usage: kestu-payload --standin EXE --out DIR [--source DIR]\n"
    "       kestu-payload --from DIR --out DIR [--digests FILE]\n"
    "Lays out the 46 product files as installed in DIR: generated stand-ins around the program EXE\n"
    "(texts, pages and pictures from --source), or the product's own files from a folder (links\n"
    "that leave it, loops and empty programs or libraries are refused; empty texts are told).\n"
    "--digests FILE lists the SHA-256 of each file laid out; FILE changes only when a file's bytes do.\n";

int Run(int argc, char** argv) {
  std::string standin, from, out, digests, source = KESTU_PAYLOAD_SOURCE;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool known = argc % 2 == 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--standin") standin = argv[i + 1];
    else if (option == "--from") from = argv[i + 1];
    else if (option == "--out") out = argv[i + 1];
    else if (option == "--source") source = argv[i + 1];
    else if (option == "--digests") digests = argv[i + 1];
    else known = false;
  }
  if (!known || out.empty() || standin.empty() == from.empty() || (!digests.empty() && from.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!from.empty()) CopyFromFolder(from, out, digests);
  else LayOut(standin, out, source);
  return 0;
}

}  // namespace
}  // namespace kestu

int main(int argc, char** argv) {
  try {
    return kestu::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestu-payload: %s\n", error.what());
    return 1;
  }
}
