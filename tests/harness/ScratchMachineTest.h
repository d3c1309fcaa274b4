// A test on the machine of its run (simulated or real), in a scratch folder of its own; the
// current directory it may change is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/harness/TestMachine.h"

namespace kestu {

class ScratchMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    scratch_ = machine_->Scratch();
    previous_ = Os().GetCurrentDirectory();
  }
  void TearDown() override { Os().SetCurrentDirectory(previous_); }
  WindowsServices& Os() { return machine_->Os(); }
  Text In(const Text& name) { return scratch_ + u"\\" + name; }

  std::unique_ptr<TestMachine> machine_;
  Text scratch_;
  Text previous_;
};

}  // namespace kestu
