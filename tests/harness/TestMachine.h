// A Windows machine for tests: the simulated one on the host, the real one (Wine) on Windows.
// Tests under tests/portable run unchanged against both, so the simulation is held to the
// behaviour of the real API.
#pragma once

#include <memory>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

class SimWindows;

class TestMachine {
 public:
  // A fresh machine (sim: a new machine folder; Win32: the running system).
  static std::unique_ptr<TestMachine> Create();
  virtual ~TestMachine() = default;

  virtual WindowsServices& Os() = 0;
  // A fresh empty folder for this test: full Windows path, no trailing backslash.
  virtual Text Scratch() = 0;
  // A registry key path under HKEY_LOCAL_MACHINE, free for this test (deleted afterwards).
  virtual Text ScratchKey() = 0;
  // Keeps the file open without sharing (another program has it in use) until ReleaseFiles().
  virtual void HoldOpen(const Text& path) = 0;
  virtual void ReleaseFiles() = 0;
  // How much this process holds open: on the simulated machine exactly what the port handed
  // out and did not get back (files, keys, shell link objects); on real Windows the process's
  // handle count, which the system's own first-use opens move too, so a test compares it
  // between repetitions of one operation.
  virtual uint64_t OpenCount() = 0;
  // The simulated machine, or null on real Windows (faults such as a full disk are sim-only).
  virtual SimWindows* Sim() = 0;
};

}  // namespace kestu
