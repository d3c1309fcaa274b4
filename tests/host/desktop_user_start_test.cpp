// Which way a program or address is started for the person at the desktop, and that each
// request is started exactly once whichever way it goes.
#include <gtest/gtest.h>

#include "support/DesktopUserStart.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

constexpr StartWay kDesktop = StartWay::DesktopShell;
constexpr StartWay kDirect = StartWay::Direct;

struct WayCase {
  std::optional<ElevationType> self;  // nullopt: Windows XP
  DesktopShell shell;
  StartWay expected;
};

// Only an elevated process beside a shell that is not (known to be) elevated gains anything.
constexpr WayCase kWayCases[] = {
    {std::nullopt, DesktopShell::Absent, kDirect},
    {std::nullopt, DesktopShell::Elevated, kDirect},
    {std::nullopt, DesktopShell::NotElevated, kDirect},
    {std::nullopt, DesktopShell::ElevationUnknown, kDirect},
    {ElevationType::Default, DesktopShell::Absent, kDirect},
    {ElevationType::Default, DesktopShell::Elevated, kDirect},
    {ElevationType::Default, DesktopShell::NotElevated, kDirect},
    {ElevationType::Default, DesktopShell::ElevationUnknown, kDirect},
    {ElevationType::Limited, DesktopShell::Absent, kDirect},
    {ElevationType::Limited, DesktopShell::Elevated, kDirect},
    {ElevationType::Limited, DesktopShell::NotElevated, kDirect},
    {ElevationType::Limited, DesktopShell::ElevationUnknown, kDirect},
    {ElevationType::Full, DesktopShell::Absent, kDirect},
    {ElevationType::Full, DesktopShell::Elevated, kDirect},
    {ElevationType::Full, DesktopShell::NotElevated, kDesktop},
    {ElevationType::Full, DesktopShell::ElevationUnknown, kDesktop},
};

TEST(DesktopUserStart, TheWayFollowsTheRightsOfThisProcessAndOfTheDesktopShell) {
  for (const WayCase& c : kWayCases) {
    EXPECT_EQ(ChooseStartWay(c.self, c.shell), c.expected)
        << "self " << (c.self ? static_cast<int>(*c.self) : 0) << ", shell " << static_cast<int>(c.shell);
  }
}

// A machine: this process's rights, the desktop's shell and what the shell answers.
struct Machine {
  const char* name;
  std::optional<ElevationType> self;
  DesktopShell shell;
  DesktopStart shellAnswer;
  StartWay expected;  // the one way each request is started
};
void PrintTo(const Machine& c, std::ostream* os) { *os << c.name; }

constexpr Machine kMachines[] = {
    {"Windows7", ElevationType::Full, DesktopShell::NotElevated, DesktopStart::Started, kDesktop},
    {"ShellElevationUnreadable", ElevationType::Full, DesktopShell::ElevationUnknown, DesktopStart::Started, kDesktop},
    {"WindowsXP", std::nullopt, DesktopShell::NotElevated, DesktopStart::Started, kDirect},
    {"AccountControlOff", ElevationType::Default, DesktopShell::NotElevated, DesktopStart::Started, kDirect},
    {"NotElevated", ElevationType::Limited, DesktopShell::NotElevated, DesktopStart::Started, kDirect},
    {"NoDesktopShell", ElevationType::Full, DesktopShell::Absent, DesktopStart::Started, kDirect},
    {"DesktopShellElevated", ElevationType::Full, DesktopShell::Elevated, DesktopStart::Started, kDirect},
    {"ShellUnreachable", ElevationType::Full, DesktopShell::NotElevated, DesktopStart::NotHandedOver, kDirect},
    {"ShellFailsAfterTakingIt", ElevationType::Full, DesktopShell::NotElevated, DesktopStart::FailedAfterHandOver,
     kDesktop},
};

class StartOnMachine : public ::testing::TestWithParam<Machine> {
 protected:
  StartOnMachine() : machine_(TestMachine::Create()), sim(*machine_->Sim()) {
    sim.SetProcessElevationType(GetParam().self);
    sim.SetDesktopShell(GetParam().shell);
    sim.SetDesktopStartOutcome(GetParam().shellAnswer);
  }

  std::unique_ptr<TestMachine> machine_;
  SimWindows& sim;
};

TEST_P(StartOnMachine, EachRequestStartsOnceTheWayTheMachineAllows) {
  const StartWay product =
      StartForDesktopUser(sim, 0x42, u"open", u"C:\\Program Files\\Kestu\\Kestu.exe", u"", u"", kSwShow);
  const StartWay site = StartForDesktopUser(sim, 0x42, nullptr, u"http://www.example.org/", nullptr, nullptr,
                                            kSwShowNormal);
  EXPECT_EQ(product, GetParam().expected);
  EXPECT_EQ(site, GetParam().expected);

  const auto& calls = sim.ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 2u) << "one start per request, never none and never two";
  EXPECT_EQ(calls[0].way, GetParam().expected);
  EXPECT_EQ(calls[0].file, u"C:\\Program Files\\Kestu\\Kestu.exe");
  EXPECT_EQ(calls[0].verb, Text(u"open"));
  EXPECT_EQ(calls[0].parameters, Text());
  EXPECT_EQ(calls[0].directory, Text());
  EXPECT_EQ(calls[0].showCommand, kSwShow);
  EXPECT_EQ(calls[1].way, GetParam().expected);
  EXPECT_EQ(calls[1].file, u"http://www.example.org/");
  EXPECT_FALSE(calls[1].verb);
  EXPECT_FALSE(calls[1].parameters);
  EXPECT_FALSE(calls[1].directory);
  EXPECT_EQ(calls[1].showCommand, kSwShowNormal);
  // The owner window is this process's: the desktop's shell gets none.
  const WindowHandle owner = GetParam().expected == kDirect ? 0x42 : 0;
  EXPECT_EQ(calls[0].owner, owner);
  EXPECT_EQ(calls[1].owner, owner);
}

INSTANTIATE_TEST_SUITE_P(Machines, StartOnMachine, ::testing::ValuesIn(kMachines),
                         [](const ::testing::TestParamInfo<Machine>& info) { return info.param.name; });

TEST(DesktopUserStart, TheLogSaysWhichWayEachStartWent) {
  auto machine = TestMachine::Create();
  SimWindows& sim = *machine->Sim();
  StartForDesktopUser(sim, 0x42, u"open", u"C:\\K\\Kestu.exe", u"", u"", kSwShow);
  sim.SetDesktopShell(DesktopShell::Absent);
  StartForDesktopUser(sim, 0x42, nullptr, u"http://www.example.org/", nullptr, nullptr, kSwShowNormal);
  EXPECT_EQ(
      "way=desktop-user owner=0x0 verb=\"open\" file=\"C:\\K\\Kestu.exe\" parameters=\"\" directory=\"\" show=5\n"
      "way=direct owner=0x42 verb=(null) file=\"http://www.example.org/\" parameters=(null) directory=(null) show=1\n",
      ReadHostBytes(sim.MachineFolder() + "/shell-execute.log"));
}

}  // namespace
}  // namespace kestu
