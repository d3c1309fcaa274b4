// Named guards through the port: one holder per name, told apart from a guard that cannot be
// made, free again when the holder lets go.
#include <gtest/gtest.h>

#include <memory>

#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

class PortInstanceGuard : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = TestMachine::Create(); }
  WindowsServices& Os() { return machine_->Os(); }
  std::unique_ptr<TestMachine> machine_;
};

TEST_F(PortInstanceGuard, OneHolderPerNameUntilItLetsGo) {
  InstanceGuardResult held = Os().TakeInstanceGuard(u"Global\\KestuPortGuardTest");
  ASSERT_EQ(held.outcome, InstanceGuardResult::Outcome::Taken);
  ASSERT_NE(held.guard, nullptr);

  struct Case {
    const char16_t* name;
    bool taken;
  };
  const Case cases[] = {
      {u"Global\\KestuPortGuardTest", false},
      {u"Global\\KestuPortGuardTest2", true},
  };
  for (const Case& c : cases) {
    InstanceGuardResult guard = Os().TakeInstanceGuard(c.name);
    EXPECT_EQ(guard.guard != nullptr, c.taken) << ToUtf8(c.name);
    if (!c.taken) {
      EXPECT_EQ(guard.outcome, InstanceGuardResult::Outcome::HeldElsewhere) << ToUtf8(c.name);
      EXPECT_EQ(guard.error, kErrorAlreadyExists) << ToUtf8(c.name);
      EXPECT_EQ(Os().GetLastError(), kErrorAlreadyExists) << ToUtf8(c.name);
    }
  }

  held.guard.reset();
  std::unique_ptr<InstanceGuard> again = Os().TakeInstanceGuard(u"Global\\KestuPortGuardTest").guard;
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(Os().TakeInstanceGuard(u"Global\\KestuPortGuardTest").outcome,
            InstanceGuardResult::Outcome::HeldElsewhere);
}

}  // namespace
}  // namespace kestu
