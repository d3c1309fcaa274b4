// TestMachine on the host: a fresh simulated Windows in a temporary machine folder, removed
// afterwards (kept when KESTU_KEEP_MACHINES is set, for a look at what a test left behind).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/os/sim/SimWindows.h"
#include "tests/harness/TestMachine.h"

namespace kestu {

namespace {

// Machines are made and removed by the hundred: a memory file system (when there is one and
// TMPDIR does not say otherwise) keeps that quick.
std::filesystem::path MachinesFolder() {
  std::error_code error;
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::string NewMachineFolder() {
  std::string pattern = (MachinesFolder() / "kestu-machine-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a machine folder");
  return pattern;
}

class SimTestMachine : public TestMachine {
 public:
  SimTestMachine() : folder_(NewMachineFolder()), sim_(folder_) {}
  ~SimTestMachine() override {
    if (!std::getenv("KESTU_KEEP_MACHINES")) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  WindowsServices& Os() override { return sim_; }

  Text Scratch() override {
    Text folder = sim_.GetTempPath() + u"kestu-test-" + IntToText(++scratches_);
    sim_.CreateDirectory(folder);
    return folder;
  }

  Text ScratchKey() override { return u"SOFTWARE\\KestuTest\\" + IntToText(++keys_); }

  void HoldOpen(const Text& path) override { sim_.HoldOpen(path); }
  void ReleaseFiles() override { sim_.ReleaseAll(); }
  SimWindows* Sim() override { return &sim_; }

 private:
  std::string folder_;
  SimWindows sim_;
  int scratches_ = 0;
  int keys_ = 0;
};

}  // namespace

std::unique_ptr<TestMachine> TestMachine::Create() { return std::make_unique<SimTestMachine>(); }

}  // namespace kestu
