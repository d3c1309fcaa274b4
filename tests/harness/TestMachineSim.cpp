// TestMachine on the host: a fresh simulated Windows in a temporary machine folder, removed
// afterwards (kept when KESTU_KEEP_MACHINES is set, for a look at what a test left behind).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/os/sim/SimWindows.h"
#include "tests/harness/TestMachine.h"

namespace kestu {

namespace {

std::string NewMachineFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestu-machine-XXXXXX").string();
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
