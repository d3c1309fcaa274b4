// kestu-profile-bench: the settings carry-over's capture on an earlier KestuConfig.ini of each
// given size, on a simulated machine, two ways: as the install run does it (the 20 integers
// and one text read from the file, then the file kept aside in \Backup, a copy with its
// closing section), and straight from the file alone, as when \Backup is no usable folder.
//
//   kestu-profile-bench [--work-dir DIR] [MEGABYTES...]     (default: 1 10 100)
//
// Each size and way runs in a forked child; it prints the wall-clock time of the capture and
// the child's peak resident memory (ru_maxrss). The file holds the carried sections with a
// filler section of short "ItemN=value N" lines between them.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/CarryOver.h"
#include "engine/InstallProgress.h"
#include "support/os/sim/SimWindows.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

void WriteConfig(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  uint64_t written = 0;
  auto put = [&](const std::string& line) {
    out << line;
    written += line.size();
  };
  // Each section once, with its carried keys (the value of a key is its index).
  std::vector<std::pair<std::string, std::string>> sections;
  for (size_t i = 0; i < CarriedKeys.size(); ++i) {
    const std::string name = ToUtf8(CarriedKeys[i].section);
    auto at = sections.begin();
    while (at != sections.end() && at->first != name) ++at;
    if (at == sections.end()) at = sections.insert(at, {name, "[" + name + "]\r\n"});
    at->second += ToUtf8(CarriedKeys[i].key) + "=" + std::to_string(i) + "\r\n";
    if (name == "KestuClean" && at->second.find("UserDefinedDir") == std::string::npos)
      at->second += "UserDefinedDir=D:\\Kept\r\n";
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i == sections.size() / 2) {
      put("[Filler]\r\n");
      for (uint64_t n = 0; written < bytes; ++n) put("Item" + std::to_string(n) + "=value " + std::to_string(n) + "\r\n");
    }
    put(sections[i].second);
  }
}

// No window: a notice of the capture is written to the terminal (there should be none).
class TerminalProgress : public InstallProgress {
 public:
  void ShowStatus(const Text&) override {}
  void SetBarMaximum(int) override {}
  void StepBar(int) override {}
  void ProcessMessages() override {}
  void ShowNotice(const Text& text) override { std::printf("[信息] %s\n", ToUtf8(text).c_str()); }
  void ShowFinished(int) override {}
};

int Child(const std::string& folder, uint64_t megabytes, bool keptAside) {
  fs::remove_all(folder);
  SimWindows machine(folder);
  // The run's first stage makes \Backup; without it the capture reads the file itself.
  fs::create_directories(folder + (keptAside ? "/C/Kestu/Backup" : "/C/Kestu"));
  WriteConfig(folder + "/C/Kestu/KestuConfig.ini", megabytes * 1024 * 1024);
  TerminalProgress progress;
  const auto start = std::chrono::steady_clock::now();
  SettingsSnapshot snapshot = CaptureSettings(machine, u"C:\\Kestu", progress);
  KeepConfigAside(machine, u"C:\\Kestu", snapshot);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool right = snapshot.UserDefinedDir == u"D:\\Kept" && snapshot.KeptCopy == keptAside;
  for (size_t i = 0; i < CarriedKeys.size(); ++i) right = right && snapshot.IniValues[i] == static_cast<int32_t>(i);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%5llu MB KestuConfig.ini, %-22s capture %.3f s, peak %.1f MB%s\n",
              static_cast<unsigned long long>(megabytes), keptAside ? "kept aside in \\Backup:" : "read straight:",
              seconds, usage.ru_maxrss / 1024.0, right ? "" : "  (WRONG VALUES)");
  std::fflush(stdout);
  fs::remove_all(folder);
  return right ? 0 : 1;
}

int Main(int argc, char** argv) {
  std::string work = fs::temp_directory_path().string() + "/kestu-profile-bench-" + std::to_string(getpid());
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    char* end = nullptr;
    const uint64_t megabytes = std::strtoull(a.c_str(), &end, 10);
    if (a == "--work-dir" && i + 1 < argc) {
      work = argv[++i];
    } else if (!a.empty() && *end == '\0' && a[0] != '-' && megabytes > 0) {
      sizes.push_back(megabytes);
    } else {
      const bool help = a == "--help" || a == "-h";
      std::fprintf(help ? stdout : stderr, "usage: kestu-profile-bench [--work-dir DIR] [MEGABYTES...]   (default: 1 10 100)\n");
      return help ? 0 : 2;
    }
  }
  if (sizes.empty()) sizes = {1, 10, 100};
  int failures = 0;
  for (uint64_t megabytes : sizes)
    for (bool keptAside : {true, false}) {
      pid_t pid = fork();
      if (pid == 0) _exit(Child(work + "/machine", megabytes, keptAside));
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
  fs::remove_all(work);
  return failures ? 1 : 0;
}

}  // namespace
}  // namespace kestu

int main(int argc, char** argv) { return kestu::Main(argc, argv); }
