// TestMachine on the host: a fresh simulated Windows in a temporary machine folder, removed
// afterwards (kept when KESTU_KEEP_MACHINES is set, for a look at what a test left behind).
// KESTU_TEST_MACHINE_KIND=64-bit makes it a 64-bit machine (the portable tests run on both).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {

namespace {

MachineKind KindAsked() {
  const char* asked = std::getenv("KESTU_TEST_MACHINE_KIND");
  if (!asked || !*asked) return MachineKind::Bits32;
  const std::optional<MachineKind> kind = MachineKindFromName(asked);
  if (!kind) throw std::invalid_argument(std::string("KESTU_TEST_MACHINE_KIND is 32-bit or 64-bit, not ") + asked);
  return *kind;
}

class SimTestMachine : public TestMachine {
 public:
  SimTestMachine() : folder_("kestu-machine"), sim_(folder_.Path(), KindAsked()) {}
  // Whatever a test ran, the machine gets back everything it handed out.
  ~SimTestMachine() override {
    const OpenObjects open = sim_.Open();
    if (!open.None()) ADD_FAILURE() << "the test ends with " << Describe(open);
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
  uint64_t OpenCount() override {
    const OpenObjects open = sim_.Open();
    return open.files + open.keys + open.shellLinks;
  }
  SimWindows* Sim() override { return &sim_; }

 private:
  HostTempFolder folder_;  // outlives the machine that uses it
  SimWindows sim_;
  int scratches_ = 0;
  int keys_ = 0;
};

}  // namespace

std::unique_ptr<TestMachine> TestMachine::Create() { return std::make_unique<SimTestMachine>(); }

}  // namespace kestu
