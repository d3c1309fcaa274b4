// kestu-bench: what the install run costs over plain decoding of the same payload.
//
//   kestu-bench [--repetitions N] [--work-dir DIR] [--build-dir DIR] [--records DIR] [--only baseline|install|figures]
//
// The records installed are read from --records DIR (default: this build's build/records/i686).
//
// --only runs one of the two and prints its time and peak alone (for a profiler); --only
// figures prints only the figures below.
// Two runs, each repeated N times (default 7), each repetition in a forked child so that its
// peak memory can be read from the child's ru_maxrss:
//   baseline  inflates the 46 records with zlib directly into a buffer of the decoded size
//             and writes the 46 files as plain host files in their folders;
//   install   the whole install run (DoInstall) on a fresh simulated machine, links and
//             registry included.
// Both children begin by copying the 46 records into memory (the install child into the
// simulated machine's module resources, the baseline into a list), so the records weigh the
// same in both peaks; only the timed work differs. Times are the processor time (user and
// system) of the timed work, which other load on the machine does not inflate the way it
// inflates wall-clock time; page-cache writes count in it as system time. Each figure is the
// median of the repetitions; "peak memory over baseline" is the difference of the median peaks.
//
// Figures of the build (DIR, by default the build folder this program sits in: build/host/..):
//   records   processor time to make the 46 records with MakeRecord from the files of
//             DIR/payload/i686 held in memory, against gzip -6 over the same files, run as
//             one process per file (gzip -6 -c FILE > /dev/null; the children's processor
//             time, their start included), and the ratio of the two;
//   size      DIR/setup.exe against the sum of its 46 records in DIR/records/i686, and the ratio.
// They are left out, with a note, when the build has no payload (tools/build.sh makes it).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/InstallRun.h"
#include "support/Records.h"
#include "support/os/sim/SimWindows.h"
#include "tools/RecordsFolder.h"
#include "wizard/WindowModel.h"
#include "wizard/WindowProgress.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

// Processor time of this process, in seconds.
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Sample {
  double seconds = 0;
  long peakKilobytes = 0;
};

// The records folder (--records), read by each child for itself.
std::string recordsToInstall = DefaultRecordsFolder();

std::vector<std::vector<uint8_t>> CopyRecords() {
  std::vector<std::vector<uint8_t>> records;
  for (PayloadRecord& record : ReadRecordsFolder(recordsToInstall)) records.push_back(std::move(record.bytes));
  return records;
}

std::string HostSuffix(const Text& windowsSuffix) {
  std::string path = ToUtf8(windowsSuffix);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool InflateRecord(const std::vector<uint8_t>& record, std::vector<uint8_t>& decoded) {
  if (record.size() < 4) return false;
  const uint32_t size = record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24;
  decoded.assign(size, 0);
  if (size == 0) return true;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(record.data() + 4);
  stream.avail_in = static_cast<uInt>(record.size() - 4);
  stream.next_out = decoded.data();
  stream.avail_out = size;
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  return (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0;
}

// Inflate and write, nothing else: the floor of what an install of this payload can cost.
double Baseline(const std::string& folder) {
  const auto records = CopyRecords();
  const double start = ProcessorSeconds();
  for (TextView subDir : SubDirs) fs::create_directories(folder + HostSuffix(Text(subDir)));
  std::vector<uint8_t> decoded;
  for (std::size_t i = 0; i < kPayloadCount; ++i) {
    if (!InflateRecord(records[i], decoded)) throw std::runtime_error("a record does not decode");
    const std::string path =
        folder + HostSuffix(PayloadFolder(PayloadNames[i])) + HostSuffix(PayloadFileName(PayloadNames[i]));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(decoded.data(), 1, decoded.size(), file) != decoded.size() || std::fclose(file) != 0)
      throw std::runtime_error("cannot write " + path);
  }
  return ProcessorSeconds() - start;
}

class NoMessages : public MessagePump {
 public:
  void ProcessMessages() override {}
};

double Install(const std::string& machineFolder) {
  SimWindows machine(machineFolder);
  for (PayloadRecord& record : ReadRecordsFolder(recordsToInstall))
    machine.AddModuleResource(u"MY" + record.entry, record.entry, std::move(record.bytes));
  WindowModel window;
  window.SetCaption(ControlId::InstallDir, u"C:\\Program Files\\Kestu");
  NoMessages pump;
  Text tempDir = machine.GetTempPath();
  if (!tempDir.empty() && tempDir.back() == u'\\') tempDir.pop_back();

  const double start = ProcessorSeconds();
  ShellLinkWriter links(machine);
  WindowProgress progress(window, pump);
  InstallContext context{machine, progress, window.InstallDir(), tempDir, &links};
  DoInstall(context);
  const double seconds = ProcessorSeconds() - start;
  if (window.ActivePage() != Page::Over) throw std::runtime_error("the install run did not finish");
  return seconds;
}

// Runs `work` in a child process on a fresh folder; its time comes back through a pipe.
Sample RunInChild(const std::function<double(const std::string&)>& work, const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    close(channel[0]);
    double seconds = -1;
    try {
      seconds = work(folder);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kestu-bench: %s\n", error.what());
    }
    const ssize_t written = write(channel[1], &seconds, sizeof seconds);
    _exit(written == sizeof seconds && seconds >= 0 ? 0 : 1);
  }
  close(channel[1]);
  Sample sample;
  const ssize_t got = read(channel[0], &sample.seconds, sizeof sample.seconds);
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  fs::remove_all(folder);
  if (got != sizeof sample.seconds || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("a measured run failed");
  sample.peakKilobytes = usage.ru_maxrss;
  return sample;
}

// --- Figures of the build: making the records against gzip, and setup.exe against its records.

struct PayloadFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

// The 46 files as installed under DIR/payload/i686, in catalogue order.
std::vector<PayloadFile> ReadPayload(const std::string& payloadFolder) {
  std::vector<PayloadFile> files;
  for (TextView entry : PayloadNames) {
    PayloadFile file;
    file.path = payloadFolder + HostSuffix(PayloadFolder(entry)) + HostSuffix(PayloadFileName(entry));
    std::ifstream in(file.path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.path);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(file));
  }
  return files;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// MakeRecord over the files already in memory.
double MakeRecords(const std::vector<PayloadFile>& files) {
  std::size_t made = 0;
  const double start = ProcessorSeconds();
  for (const PayloadFile& file : files) made += MakeRecord(file.bytes.data(), file.bytes.size()).size();
  const double seconds = ProcessorSeconds() - start;
  if (made == 0) throw std::runtime_error("no record was made");
  return seconds;
}

// gzip -6 -c FILE > /dev/null for each file, one process after the other.
double GzipFiles(const std::vector<PayloadFile>& files) {
  double seconds = 0;
  for (const PayloadFile& file : files) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
      const int nothing = open("/dev/null", O_WRONLY);
      if (nothing < 0 || dup2(nothing, STDOUT_FILENO) < 0) _exit(126);
      execlp("gzip", "gzip", "-6", "-c", file.path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("gzip -6 failed on " + file.path);
    seconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  return seconds;
}

std::uintmax_t RecordBytes(const std::string& recordsFolder) {
  std::uintmax_t total = 0;
  for (TextView entry : PayloadNames) total += fs::file_size(recordsFolder + "/" + ToUtf8(entry));
  return total;
}

// The build folder this program sits in (build/host/kestu-bench -> build).
std::string OwnBuildFolder() {
  std::error_code error;
  const fs::path program = fs::canonical("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().parent_path().string();
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main(int argc, char** argv) {
  int repetitions = 7;
  std::string only;
  std::string workDir = (fs::temp_directory_path() / ("kestu-bench-" + std::to_string(getpid()))).string();
  std::string buildDir = OwnBuildFolder();
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--repetitions" && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (option == "--work-dir" && i + 1 < argc) {
      workDir = argv[++i];
    } else if (option == "--build-dir" && i + 1 < argc) {
      buildDir = argv[++i];
    } else if (option == "--records" && i + 1 < argc) {
      recordsToInstall = argv[++i];
    } else if (option == "--only" && i + 1 < argc && argv[i + 1] == std::string("figures")) {
      only = argv[++i];
    } else if (option == "--only" && i + 1 < argc && (argv[i + 1] == std::string("baseline") || argv[i + 1] == std::string("install"))) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: kestu-bench [--repetitions N] [--work-dir DIR] [--build-dir DIR] [--records DIR] "
                   "[--only baseline|install|figures]\n");
      return 2;
    }
  }
  if (repetitions < 1) {
    std::fprintf(stderr, "kestu-bench: --repetitions must be at least 1\n");
    return 2;
  }
  if (only != "figures") ReadRecordsFolder(recordsToInstall);  // a missing record is said once, before any child

  const std::string payloadFolder = buildDir + "/payload/i686";
  const std::string recordsFolder = buildDir + "/records/i686";
  const std::string setupProgram = buildDir + "/setup.exe";
  const bool haveBuild = fs::is_directory(payloadFolder) && fs::is_directory(recordsFolder) && fs::exists(setupProgram);
  if (only == "figures" && !haveBuild) {
    std::fprintf(stderr, "kestu-bench: no payload, records or setup.exe under '%s' (tools/build.sh makes them)\n",
                 buildDir.c_str());
    return 1;
  }

  std::vector<double> baselineTimes, installTimes, recordTimes, gzipTimes;
  std::vector<long> baselinePeaks, installPeaks;
  const std::vector<PayloadFile> payload = haveBuild && (only.empty() || only == "figures")
                                               ? ReadPayload(payloadFolder) : std::vector<PayloadFile>();
  for (int i = 0; i < repetitions; ++i) {
    if (!payload.empty()) {
      recordTimes.push_back(MakeRecords(payload));
      gzipTimes.push_back(GzipFiles(payload));
    }
    if (only == "figures") continue;
    // Alternating keeps the two runs under the same conditions (page cache, other load).
    if (only != "install") {
      const Sample baseline = RunInChild(Baseline, workDir + "/baseline");
      baselineTimes.push_back(baseline.seconds);
      baselinePeaks.push_back(baseline.peakKilobytes);
    }
    if (only != "baseline") {
      const Sample install = RunInChild(Install, workDir + "/machine");
      installTimes.push_back(install.seconds);
      installPeaks.push_back(install.peakKilobytes);
    }
  }
  fs::remove_all(workDir);
  auto printFigures = [&] {
    std::uintmax_t payloadBytes = 0;
    for (const PayloadFile& file : payload) payloadBytes += file.bytes.size();
    const double recordTime = Median(recordTimes);
    const double gzipTime = Median(gzipTimes);
    const std::uintmax_t setupBytes = fs::file_size(setupProgram);
    const std::uintmax_t recordBytes = RecordBytes(recordsFolder);
    std::printf("records of %s (46 files, %ju bytes), processor time:\n", payloadFolder.c_str(), payloadBytes);
    std::printf("  MakeRecord (zlib level 6, files in memory):       %.1f ms\n", recordTime * 1e3);
    std::printf("  gzip -6 -c FILE > /dev/null (one process a file): %.1f ms\n", gzipTime * 1e3);
    std::printf("  MakeRecord/gzip ratio: %.2f\n", recordTime / gzipTime);
    std::printf("size of %s: %ju bytes; its 46 records (%s): %ju bytes\n", setupProgram.c_str(), setupBytes,
                recordsFolder.c_str(), recordBytes);
    std::printf("  setup.exe/records ratio: %.3f (%ju bytes of program around the records)\n",
                static_cast<double>(setupBytes) / static_cast<double>(recordBytes), setupBytes - recordBytes);
  };
  if (only == "figures") {
    std::printf("repetitions: %d (medians)\n", repetitions);
    printFigures();
    return 0;
  }
  if (!only.empty()) {
    const auto& times = only == "install" ? installTimes : baselineTimes;
    const auto& peaks = only == "install" ? installPeaks : baselinePeaks;
    std::printf("%s: %.1f ms, peak %.1f MB (medians of %d)\n", only.c_str(), Median(times) * 1e3,
                Median(peaks) / 1024.0, repetitions);
    return 0;
  }

  const double baselineTime = Median(baselineTimes);
  const double installTime = Median(installTimes);
  const long baselinePeak = Median(baselinePeaks);
  const long installPeak = Median(installPeaks);
  std::printf("repetitions: %d (medians)\n", repetitions);
  std::printf("baseline (inflate + write 46 files): %.1f ms, peak %.1f MB\n", baselineTime * 1e3, baselinePeak / 1024.0);
  std::printf("install run (DoInstall, simulated):  %.1f ms, peak %.1f MB\n", installTime * 1e3, installPeak / 1024.0);
  std::printf("install/baseline ratio: %.2f\n", installTime / baselineTime);
  std::printf("peak memory over baseline: %.1f MB\n", (installPeak - baselinePeak) / 1024.0);
  if (payload.empty())
    std::printf("figures of the build: no payload, records or setup.exe under '%s' (--build-dir)\n", buildDir.c_str());
  else
    printFigures();
  return 0;
}

}  // namespace
}  // namespace kestu

int main(int argc, char** argv) {
  try {
    return kestu::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestu-bench: %s\n", error.what());
    return 1;
  }
}
