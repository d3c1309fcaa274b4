// Named guards through the port: one holder per name, free again when the holder lets go.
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
  std::unique_ptr<InstanceGuard> held = Os().TakeInstanceGuard(u"Global\\KestuPortGuardTest");
  ASSERT_NE(held, nullptr);

  struct Case {
    const char16_t* name;
    bool taken;
  };
  const Case cases[] = {
      {u"Global\\KestuPortGuardTest", false},
      {u"Global\\KestuPortGuardTest2", true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<InstanceGuard> guard = Os().TakeInstanceGuard(c.name);
    EXPECT_EQ(guard != nullptr, c.taken) << ToUtf8(c.name);
    if (!c.taken) {
      EXPECT_EQ(Os().GetLastError(), kErrorAlreadyExists) << ToUtf8(c.name);
    }
  }

  held.reset();
  std::unique_ptr<InstanceGuard> again = Os().TakeInstanceGuard(u"Global\\KestuPortGuardTest");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(Os().TakeInstanceGuard(u"Global\\KestuPortGuardTest"), nullptr);
}

}  // namespace
}  // namespace kestu
