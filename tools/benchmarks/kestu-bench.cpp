// kestu-bench: what the install run costs over the least work that installs the same payload.
//
//   kestu-bench [--repetitions N] [--work-dir DIR] [--build-dir DIR] [--records DIR]
//               [--only floor|baseline|install|decoders|figures|large] [--large-megabytes M]
//
// The records installed are read from --records DIR (default: this build's build/records/i686).
//
// --only runs one of the three and prints its time and peak alone (for a profiler); --only
// decoders prints only the decoder figures, --only figures only the figures of the build below,
// --only large only the peak memory of an install whose largest file is large (below).
// Three runs, each repeated N times (default 15), one after the other within a repetition, each
// in its own child process (each part it measures is named on standard error as it starts):
//   floor     the work the design requires, done the cheapest way we know: each of the 46
//             records written to a temporary folder, read back whole, decoded by zlib in one
//             inflate call into one buffer for the run, the file written, the temporary file
//             deleted. No links, no registry, no captions: the install does those on top;
//   baseline  the former yardstick: zlib inflates each record into a fresh zero-filled buffer
//             of its decoded size and the 46 files are written; no temporary round trip;
//   install   the whole install run (DoInstall) on a fresh simulated machine, links and
//             registry included.
// Every child begins by copying the 46 records into memory (the install child into the
// simulated machine's module resources), so the records weigh the same in each peak; only
// the timed work differs. Times are the processor time (user and system) of the timed work,
// which other load on the machine does not inflate the way it inflates wall-clock time;
// page-cache writes count in it as system time. Ratios are taken within each repetition
// (install_i / floor_i) and shown as their median with the lowest and highest.
// Peaks are the children's ru_maxrss. A child's peak counts the pages it inherits, so the
// children are forked by a small runner process that this program forks before it loads
// anything (the payload files of the figures below stay out of every peak).
//
// Decoders: processor time to decode the 46 records, held in memory, into one buffer, by each
// candidate decoder that gives zlib's verdicts, in this process, once per repetition:
// UnpackStream itself (zlib pulling pieces of 64 KiB, its copy into the memory stream included);
// zlib by the record rules with its input in place in pieces of 64 KiB; zlib in one call over
// the whole record (the floor's). Each candidate's bytes are checked against UnpackStream's.
//
// Large file (--only large): the peak memory (ru_maxrss) of the install run when one file, the
// main program, is M MB (--large-megabytes, default 300) of bytes that do not compress, stored
// in a record as large as the file (the worst case). The records folder is written under the
// work folder first; the measured child loads it as the install child does (the record then
// lies in the module's resources), so its peak is the record, the decoded file and the rest of
// the program: printed with its excess over twice the file.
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
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/InstallRun.h"
#include "support/Records.h"
#include "support/os/sim/SimWindows.h"
#include "tools/payload/RecordsFolder.h"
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

// The 46 records in catalogue order, copied into memory: every measured child begins here.
// (The one place that knows where the records come from.)
std::vector<std::vector<uint8_t>> LoadRecords() {
  std::vector<std::vector<uint8_t>> records;
  for (PayloadRecord& record : ReadRecordsFolder(recordsToInstall)) records.push_back(std::move(record.bytes));
  return records;
}

uint32_t DecodedSize(const std::vector<uint8_t>& record) {
  if (record.size() < 4) throw std::runtime_error("a record is shorter than its size field");
  return record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24;
}

std::string HostSuffix(const Text& windowsSuffix) {
  std::string path = ToUtf8(windowsSuffix);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool InflateRecord(const std::vector<uint8_t>& record, std::vector<uint8_t>& decoded) {
  const uint32_t size = DecodedSize(record);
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

bool ReadExactly(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteExactly(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// A host file descriptor, closed on every way out.
class HostFile {
 public:
  HostFile(const std::string& path, int flags) : path_(path), fd_(open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~HostFile() {
    if (fd_ >= 0) close(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  void WriteAll(const uint8_t* data, size_t size) {
    if (!WriteExactly(fd_, data, size)) throw std::runtime_error("cannot write " + path_);
  }
  void ReadAll(uint8_t* data, size_t size) {
    if (lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error("cannot rewind " + path_);
    if (!ReadExactly(fd_, data, size)) throw std::runtime_error("cannot read " + path_);
  }
  void Close() {
    if (close(fd_) != 0) throw std::runtime_error("cannot close " + path_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_;
};

// zlib in one inflate call over a whole record held in memory.
bool InflateWhole(const uint8_t* record, size_t recordSize, uint8_t* output, uint32_t size) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(record + 4);
  stream.avail_in = static_cast<uInt>(recordSize - 4);
  stream.next_out = output;
  stream.avail_out = size;
  const int result = inflate(&stream, Z_NO_FLUSH);
  inflateEnd(&stream);
  return (result == Z_OK || result == Z_STREAM_END) && stream.avail_out == 0;
}

// zlib over a record held in memory, by the record rules: its input handed over in place in
// pieces of kRecordInputPiece, until the N bytes of the size field are out. What UnpackStream's
// zlib path does, without copying each piece into an input buffer.
bool InflateInPlace(const uint8_t* record, size_t recordSize, uint8_t* output, uint32_t size) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_out = output;
  stream.avail_out = size;
  size_t position = 4;
  int result = Z_OK;
  while (stream.avail_out > 0 && result == Z_OK) {
    if (stream.avail_in == 0) {
      const size_t piece = std::min<size_t>(kRecordInputPiece, recordSize - position);
      if (piece == 0) break;
      stream.next_in = const_cast<Bytef*>(record + position);
      stream.avail_in = static_cast<uInt>(piece);
      position += piece;
    }
    result = inflate(&stream, Z_NO_FLUSH);
  }
  inflateEnd(&stream);
  return (result == Z_OK || result == Z_STREAM_END) && stream.avail_out == 0;
}

// The required work and nothing more: each record through the temporary folder (created
// exclusively, written, read back), decoded by zlib in one call into one buffer for the run,
// its file written, the temporary file deleted. Links and registry are left out.
double Floor(const std::string& folder) {
  const auto records = LoadRecords();
  const double start = ProcessorSeconds();
  const std::string temporaryFolder = folder + "/Temp";
  fs::create_directories(temporaryFolder);
  for (TextView subDir : SubDirs) fs::create_directories(folder + HostSuffix(Text(subDir)));
  size_t largestRecord = 0, largestFile = 0;
  for (const auto& record : records) {
    largestRecord = std::max(largestRecord, record.size());
    largestFile = std::max<size_t>(largestFile, DecodedSize(record));
  }
  const std::unique_ptr<uint8_t[]> readBack(new uint8_t[largestRecord]);
  const std::unique_ptr<uint8_t[]> decoded(new uint8_t[largestFile]);
  for (std::size_t i = 0; i < kPayloadCount; ++i) {
    const std::vector<uint8_t>& record = records[i];
    const std::string fileName = HostSuffix(PayloadFileName(PayloadNames[i]));
    const std::string temporaryPath = temporaryFolder + "/" + fileName;
    HostFile temporary(temporaryPath, O_RDWR | O_CREAT | O_EXCL);
    temporary.WriteAll(record.data(), record.size());
    temporary.ReadAll(readBack.get(), record.size());
    const uint32_t size = DecodedSize(record);
    if (!InflateWhole(readBack.get(), record.size(), decoded.get(), size)) throw std::runtime_error("a record does not decode");
    HostFile target(folder + HostSuffix(PayloadFolder(PayloadNames[i])) + fileName, O_WRONLY | O_CREAT | O_TRUNC);
    target.WriteAll(decoded.get(), size);
    target.Close();
    temporary.Close();
    if (unlink(temporaryPath.c_str()) != 0) throw std::runtime_error("cannot delete " + temporaryPath);
  }
  return ProcessorSeconds() - start;
}

// zlib's inflate into a fresh zero-filled buffer and a plain write: the former yardstick.
double Baseline(const std::string& folder) {
  const auto records = LoadRecords();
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

// No window: messages are not pumped, and a notice of the run is written to the terminal.
class NoMessages : public MessagePump, public InformationBox {
 public:
  void ProcessMessages() override {}
  void ShowMessage(const Text& text) override { std::fprintf(stderr, "[信息] %s\n", ToUtf8(text).c_str()); }
  void DiscardTypedKeys() override {}  // no keyboard
};

double Install(const std::string& machineFolder) {
  SimWindows machine(machineFolder);
  auto records = LoadRecords();
  for (std::size_t i = 0; i < kPayloadCount; ++i)
    machine.AddModuleResource(u"MY" + Text(PayloadNames[i]), Text(PayloadNames[i]), std::move(records[i]));
  WindowModel window;
  window.SetCaption(ControlId::InstallDir, u"C:\\Program Files\\Kestu");
  NoMessages pump;
  Text tempDir = machine.GetTempPath();
  if (!tempDir.empty() && tempDir.back() == u'\\') tempDir.pop_back();

  const double start = ProcessorSeconds();
  ShellLinkWriter links(machine);
  WindowProgress progress(window, pump, pump);
  InstallContext context{machine, progress, window.InstallDir(), tempDir, &links};
  DoInstall(context);
  // The registry file is written when the machine closes: that save is part of the run.
  if (machine.SaveRegistry() != 0) throw std::runtime_error("the registry could not be saved");
  const double seconds = ProcessorSeconds() - start;
  if (window.ActivePage() != Page::Over) throw std::runtime_error("the install run did not finish");
  return seconds;
}

// --- Large file: the records of `from` with the main program's replaced by `bytes` of noise. ---

// The entry that carries the large file: the main program, the largest of the shipped ones.
constexpr TextView kLargeEntry = u"Kestuexe";

// Writes the records folder `to`. The large record is made in pieces (stored blocks, level 0: a
// record as large as its file, as for a file that does not compress), so this process never
// holds it whole.
void WriteLargeRecords(const std::string& from, const std::string& to, uint32_t bytes) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (TextView entry : PayloadNames)
    if (entry != kLargeEntry) fs::copy_file(from + "/" + ToUtf8(entry), to + "/" + ToUtf8(entry));
  const std::string path = to + "/" + ToUtf8(kLargeEntry);
  HostFile out(path, O_WRONLY | O_CREAT | O_TRUNC);
  const uint8_t sizeField[4] = {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                                static_cast<uint8_t>(bytes >> 16), static_cast<uint8_t>(bytes >> 24)};
  out.WriteAll(sizeField, sizeof sizeField);
  z_stream stream{};
  if (deflateInit2(&stream, 0, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> input(1u << 20), output(2u << 20);
  uint32_t state = 2473, left = bytes;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    const uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(input.size()));
    for (uint32_t i = 0; i < piece; ++i) {
      state = state * 1103515245u + 12345u;
      input[i] = static_cast<uint8_t>(state >> 23);
    }
    left -= piece;
    stream.next_in = input.data();
    stream.avail_in = piece;
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) break;
      out.WriteAll(output.data(), output.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (left == 0 && result != Z_STREAM_END));
    if (result == Z_STREAM_ERROR) break;
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not make the large record");
  out.Close();
}

// --- Decoders: the 46 records, in memory, decoded into one buffer by each candidate. ---

struct DecoderCandidate {
  const char* name;
  // Decodes one record (size field included) into `output` of its decoded size; false when it
  // does not decode.
  std::function<bool(const std::vector<uint8_t>& record, uint8_t* output, uint32_t size)> decode;
};

std::vector<DecoderCandidate> DecoderCandidates() {
  return {
      {"UnpackStream (zlib pulling pieces of 64 KiB, then the copy into the memory stream)",
       [](const std::vector<uint8_t>& record, uint8_t* output, uint32_t size) {
         MemoryReadStream source(record.data(), record.size());
         MemoryStream decoded;
         UnpackStream(source, decoded);
         if (decoded.size() != size) return false;
         std::memcpy(output, decoded.data(), size);
         return true;
       }},
      {"zlib, input in place in pieces of 64 KiB",
       [](const std::vector<uint8_t>& record, uint8_t* output, uint32_t size) {
         return InflateInPlace(record.data(), record.size(), output, size);
       }},
      {"zlib, one inflate call over the whole record (the floor's)",
       [](const std::vector<uint8_t>& record, uint8_t* output, uint32_t size) {
         return InflateWhole(record.data(), record.size(), output, size);
       }},
  };
}

// Processor time of each candidate over the 46 records, in the candidates' order. The first
// decode of each record is checked against UnpackStream's bytes when `check` is set.
std::vector<double> TimeDecoders(const std::vector<std::vector<uint8_t>>& records, bool check) {
  size_t largestFile = 0;
  for (const auto& record : records) largestFile = std::max<size_t>(largestFile, DecodedSize(record));
  const std::unique_ptr<uint8_t[]> output(new uint8_t[largestFile]);
  std::vector<double> seconds;
  for (const DecoderCandidate& candidate : DecoderCandidates()) {
    const double start = ProcessorSeconds();
    for (const auto& record : records)
      if (!candidate.decode(record, output.get(), DecodedSize(record)))
        throw std::runtime_error(std::string("a record does not decode with ") + candidate.name);
    seconds.push_back(ProcessorSeconds() - start);
    if (!check) continue;
    for (const auto& record : records) {
      MemoryReadStream source(record.data(), record.size());
      MemoryStream expected;
      UnpackStream(source, expected);
      if (!candidate.decode(record, output.get(), DecodedSize(record)) ||
          !std::equal(expected.begin(), expected.end(), output.get()))
        throw std::runtime_error(std::string("other bytes from ") + candidate.name);
    }
  }
  return seconds;
}

enum class Work : char { Floor = 'f', Baseline = 'b', Install = 'i' };

double DoWork(Work work, const std::string& folder) {
  switch (work) {
    case Work::Floor: return Floor(folder);
    case Work::Baseline: return Baseline(folder);
    case Work::Install: return Install(folder);
  }
  throw std::logic_error("no such work");
}

// Runs `work` in a child process on a fresh folder; its time comes back through a pipe, its
// peak from wait4.
Sample RunInChild(Work work, const std::string& folder) {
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
      seconds = DoWork(work, folder);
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
  if (got != sizeof sample.seconds || !WIFEXITED(status) || WEXITSTATUS(status) != 0) sample.seconds = -1;
  sample.peakKilobytes = usage.ru_maxrss;
  return sample;
}


// A small process, forked before this one loads anything, that forks the measured children:
// they inherit its few pages, not the payload this process reads for the figures.
class ChildRunner {
 public:
  ChildRunner() {
    int requests[2], answers[2];
    if (pipe(requests) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    runner_ = fork();
    if (runner_ < 0) throw std::runtime_error("fork");
    if (runner_ == 0) {
      close(requests[1]);
      close(answers[0]);
      Serve(requests[0], answers[1]);
      _exit(0);
    }
    close(requests[0]);
    close(answers[1]);
    requests_ = requests[1];
    answers_ = answers[0];
  }
  ~ChildRunner() {
    close(requests_);
    close(answers_);
    int status = 0;
    waitpid(runner_, &status, 0);
  }
  ChildRunner(const ChildRunner&) = delete;
  ChildRunner& operator=(const ChildRunner&) = delete;

  Sample Run(Work work, const std::string& folder) {
    const uint32_t length = static_cast<uint32_t>(folder.size());
    Sample sample;
    if (!WriteExactly(requests_, &work, sizeof work) || !WriteExactly(requests_, &length, sizeof length) ||
        !WriteExactly(requests_, folder.data(), length) || !ReadExactly(answers_, &sample, sizeof sample))
      throw std::runtime_error("the runner process is gone");
    if (sample.seconds < 0) throw std::runtime_error("a measured run failed");
    return sample;
  }

 private:
  static void Serve(int requests, int answers) {
    Work work;
    uint32_t length = 0;
    while (ReadExactly(requests, &work, sizeof work) && ReadExactly(requests, &length, sizeof length)) {
      std::string folder(length, '\0');
      if (!ReadExactly(requests, &folder[0], length)) return;
      Sample sample;
      try {
        sample = RunInChild(work, folder);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "kestu-bench: %s\n", error.what());
        sample.seconds = -1;
      }
      if (!WriteExactly(answers, &sample, sizeof sample)) return;
    }
  }

  pid_t runner_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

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

// "median (lowest–highest)" of a list of values, each scaled and printed with `format`.
std::string Spread(const std::vector<double>& values, double scale, const char* format) {
  char median[32], low[32], high[32];
  std::snprintf(median, sizeof median, format, Median(values) * scale);
  std::snprintf(low, sizeof low, format, *std::min_element(values.begin(), values.end()) * scale);
  std::snprintf(high, sizeof high, format, *std::max_element(values.begin(), values.end()) * scale);
  return std::string(median) + " (" + low + "\u2013" + high + ")";
}

// The repetitions of one run.
struct Runs {
  std::vector<double> seconds;
  std::vector<double> peakMegabytes;
  void Add(const Sample& sample) {
    seconds.push_back(sample.seconds);
    peakMegabytes.push_back(static_cast<double>(sample.peakKilobytes) / 1024.0);
  }
  std::string Line() const { return Spread(seconds, 1e3, "%.1f") + " ms, peak " + Spread(peakMegabytes, 1, "%.1f") + " MB"; }
};

// Per repetition: a[i] / b[i], or a[i] - b[i].
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return ratios;
}
std::vector<double> Differences(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> differences;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) differences.push_back(a[i] - b[i]);
  return differences;
}

int Main(int argc, char** argv) {
  int repetitions = 15;
  std::string only;
  std::string workDir = (fs::temp_directory_path() / ("kestu-bench-" + std::to_string(getpid()))).string();
  std::string buildDir = OwnBuildFolder();
  double largeMegabytes = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--repetitions" && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (option == "--work-dir" && i + 1 < argc) {
      workDir = argv[++i];
    } else if (option == "--build-dir" && i + 1 < argc) {
      buildDir = argv[++i];
    } else if (option == "--records" && i + 1 < argc) {
      recordsToInstall = argv[++i];
    } else if (option == "--large-megabytes" && i + 1 < argc) {
      largeMegabytes = std::atof(argv[++i]);
    } else if (option == "--only" && (value == "figures" || value == "floor" || value == "baseline" ||
                                       value == "install" || value == "decoders" || value == "large")) {
      only = argv[++i];
    } else {
      const bool help = option == "--help" || option == "-h";
      std::fprintf(help ? stdout : stderr,
                   "usage: kestu-bench [--repetitions N] [--work-dir DIR] [--build-dir DIR] [--records DIR] "
                   "[--only floor|baseline|install|decoders|figures|large] [--large-megabytes M]\n");
      return help ? 0 : 2;
    }
  }
  if (repetitions < 1) {
    std::fprintf(stderr, "kestu-bench: --repetitions must be at least 1\n");
    return 2;
  }
  if (!(largeMegabytes > 0 && largeMegabytes * 1048576 <= kLargestRecordSize)) {
    std::fprintf(stderr, "kestu-bench: --large-megabytes must be above 0 and at most 2047\n");
    return 2;
  }
  if (only == "large") {
    // The measured child installs the records written here (the runner takes the folder's name).
    const std::string sampleRecords = recordsToInstall;
    recordsToInstall = workDir + "/large-records";
    ChildRunner runner;
    ReadRecordsFolder(sampleRecords);  // a missing record is said before anything is written
    const uint32_t largeBytes = static_cast<uint32_t>(largeMegabytes * 1048576);
    std::fprintf(stderr, "kestu-bench: writing a record of %u bytes...\n", largeBytes);
    WriteLargeRecords(sampleRecords, recordsToInstall, largeBytes);
    const double recordMegabytes =
        static_cast<double>(fs::file_size(recordsToInstall + "/" + ToUtf8(kLargeEntry))) / 1048576.0;
    const double fileMegabytes = static_cast<double>(largeBytes) / 1048576.0;
    std::fprintf(stderr, "kestu-bench: measuring the install with it, %d repetition%s...\n", repetitions,
                 repetitions == 1 ? "" : "s");
    Runs install;
    for (int i = 0; i < repetitions; ++i) install.Add(runner.Run(Work::Install, workDir + "/install"));
    fs::remove_all(workDir);
    std::vector<double> excess, ratio;
    for (double peak : install.peakMegabytes) {
      excess.push_back(peak - 2 * fileMegabytes);
      ratio.push_back(peak / fileMegabytes);
    }
    std::printf("repetitions: %d; median (lowest\u2013highest)\n", repetitions);
    std::printf("install run with its largest file of %.1f MB (record %.1f MB, stored: does not compress): %s\n",
                fileMegabytes, recordMegabytes, install.Line().c_str());
    std::printf("  peak/largest file: %s; peak over twice the largest file: %s MB\n", Spread(ratio, 1, "%.2f").c_str(),
                Spread(excess, 1, "%.1f").c_str());
    return 0;
  }
  // After the options, which the measured children need too (--records), and before anything big
  // is loaded: the measured children come from this runner.
  ChildRunner runner;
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

  std::vector<double> recordTimes, gzipTimes;
  Runs floor, baseline, install;
  const bool timeDecoders = only.empty() || only == "decoders";
  const std::vector<std::vector<uint8_t>> decoderRecords = timeDecoders ? LoadRecords() : std::vector<std::vector<uint8_t>>();
  std::vector<std::vector<double>> decoderTimes;  // [repetition][candidate]
  const std::vector<PayloadFile> payload = haveBuild && (only.empty() || only == "figures")
                                               ? ReadPayload(payloadFolder) : std::vector<PayloadFile>();
  const struct {
    Work work;
    const char* name;
    Runs& runs;
  } runs[] = {{Work::Floor, "floor", floor}, {Work::Baseline, "baseline", baseline}, {Work::Install, "install", install}};
  // Each part all its repetitions, and a line on standard error as it starts (standard output
  // keeps the figures alone). The three runs are one part: within a repetition they run one
  // after the other, so that the runs of a pair meet the same conditions (page cache, other
  // load on the machine).
  std::vector<std::pair<std::string, std::function<void(int)>>> parts;
  parts.reserve(4);
  if (!payload.empty()) {
    parts.emplace_back("MakeRecord", [&](int) { recordTimes.push_back(MakeRecords(payload)); });
    parts.emplace_back("gzip -6", [&](int) { gzipTimes.push_back(GzipFiles(payload)); });
  }
  if (timeDecoders)
    parts.emplace_back("decoders", [&](int i) { decoderTimes.push_back(TimeDecoders(decoderRecords, i == 0)); });
  if (only.empty() || only == "floor" || only == "baseline" || only == "install") {
    std::string names;
    for (const auto& run : runs)
      if (only.empty() || only == run.name) names += (names.empty() ? "" : ", ") + std::string(run.name);
    parts.emplace_back(only.empty() ? "the runs " + names + " by turns" : names, [&](int) {
      for (const auto& run : runs)
        if (only.empty() || only == run.name) run.runs.Add(runner.Run(run.work, workDir + "/" + run.name));
    });
  }
  for (std::size_t part = 0; part < parts.size(); ++part) {
    std::fprintf(stderr, "kestu-bench: measuring %s (%zu of %zu), %d repetition%s...\n", parts[part].first.c_str(),
                 part + 1, parts.size(), repetitions, repetitions == 1 ? "" : "s");
    for (int i = 0; i < repetitions; ++i) parts[part].second(i);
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
  auto printDecoders = [&] {
    std::printf("decoding the 46 records in memory into one buffer, processor time:\n");
    const std::vector<DecoderCandidate> candidates = DecoderCandidates();
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      std::vector<double> times;
      for (const auto& repetition : decoderTimes) times.push_back(repetition[c]);
      std::printf("  %s: %s ms\n", candidates[c].name, Spread(times, 1e3, "%.1f").c_str());
    }
  };
  if (only == "figures") {
    std::printf("repetitions: %d (medians)\n", repetitions);
    printFigures();
    return 0;
  }
  if (only == "decoders") {
    std::printf("repetitions: %d; median (lowest\u2013highest)\n", repetitions);
    printDecoders();
    return 0;
  }
  std::printf("repetitions: %d; processor time of the timed work, median (lowest\u2013highest)\n", repetitions);
  if (!only.empty()) {
    for (const auto& run : runs)
      if (only == run.name) std::printf("%s: %s\n", run.name, run.runs.Line().c_str());
    return 0;
  }

  std::printf("floor (46 records written to a temporary folder, read back, decoded by zlib in one call, files\n"
              "       written; links and registry excluded): %s\n", floor.Line().c_str());
  std::printf("baseline (zlib inflate into fresh buffers + write 46 files; no temporary round trip): %s\n",
              baseline.Line().c_str());
  std::printf("install run (DoInstall, simulated; links and registry included): %s\n", install.Line().c_str());
  std::printf("install/floor ratio: %s\n", Spread(Ratios(install.seconds, floor.seconds), 1, "%.2f").c_str());
  std::printf("install/baseline ratio: %s\n", Spread(Ratios(install.seconds, baseline.seconds), 1, "%.2f").c_str());
  std::printf("peak memory over floor: %.1f MB\n", Median(Differences(install.peakMegabytes, floor.peakMegabytes)));
  std::printf("peak memory over baseline: %.1f MB\n", Median(Differences(install.peakMegabytes, baseline.peakMegabytes)));
  printDecoders();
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
