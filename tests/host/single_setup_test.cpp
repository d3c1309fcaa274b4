// One setup at a time: the simulated machine's named guard (between machines opened on one
// folder, across processes, released on destruction and when the holder is killed), the
// start-up step that takes it, and setup-sim while another setup holds the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "wizard/Wizard.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

class MachineFolder : public ::testing::Test {
 protected:
  // A second machine's folder, not made yet.
  std::string Another() { return others_ / "other"; }

  HostTempFolder machine_{"kestu-single"};
  HostTempFolder others_{"kestu-single-others"};
  const std::string folder_ = machine_.Path();
};

using SimGuardTest = MachineFolder;

TEST_F(SimGuardTest, OneHolderPerNameAndMachine) {
  SimWindows first(folder_);
  InstanceGuardResult held = first.TakeInstanceGuard(u"Global\\KestuTest");
  ASSERT_EQ(held.outcome, InstanceGuardResult::Outcome::Taken);
  ASSERT_NE(held.guard, nullptr);
  EXPECT_EQ(first.GetLastError(), kErrorSuccess);

  SimWindows second(folder_);  // the same machine, as another process sees it
  const std::string otherFolder = Another();
  SimWindows otherMachine(otherFolder);
  struct Case {
    const char* what;
    SimWindows& machine;
    const char16_t* name;
    bool taken;
  };
  const Case cases[] = {
      {"the same machine object again", first, u"Global\\KestuTest", false},
      {"another machine object on the folder", second, u"Global\\KestuTest", false},
      {"another name", second, u"Global\\KestuOther", true},
      {"a name that differs in case", second, u"Global\\kestutest", true},
      {"another machine folder", otherMachine, u"Global\\KestuTest", true},
  };
  for (const Case& c : cases) {
    InstanceGuardResult guard = c.machine.TakeInstanceGuard(c.name);
    EXPECT_EQ(guard.guard != nullptr, c.taken) << c.what;
    EXPECT_EQ(guard.outcome, c.taken ? InstanceGuardResult::Outcome::Taken : InstanceGuardResult::Outcome::HeldElsewhere)
        << c.what;
    EXPECT_EQ(guard.error, c.taken ? kErrorSuccess : kErrorAlreadyExists) << c.what;
    EXPECT_EQ(c.machine.GetLastError(), c.taken ? kErrorSuccess : kErrorAlreadyExists) << c.what;
  }
  fs::remove_all(otherFolder);
}

TEST_F(SimGuardTest, ReleasedWhenTheGuardIsDestroyed) {
  SimWindows first(folder_);
  SimWindows second(folder_);
  std::unique_ptr<InstanceGuard> held = first.TakeInstanceGuard(u"Global\\KestuTest").guard;
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(second.TakeInstanceGuard(u"Global\\KestuTest").guard, nullptr);
  held.reset();
  std::unique_ptr<InstanceGuard> again = second.TakeInstanceGuard(u"Global\\KestuTest").guard;
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(first.TakeInstanceGuard(u"Global\\KestuTest").guard, nullptr);
}

// A holder in another process: refused while it lives, free again once it is killed, without
// anyone cleaning up after it.
TEST_F(SimGuardTest, HolderInAnotherProcessAndKilled) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    char state = 'n';
    std::unique_ptr<InstanceGuard> guard;
    try {
      SimWindows machine(folder_);
      guard = machine.TakeInstanceGuard(u"Global\\KestuTest").guard;
      if (guard) state = 'y';
    } catch (...) {
    }
    if (write(ready[1], &state, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // Whatever fails below, the holder does not outlive the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{holder};
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(state, 'y');

  SimWindows machine(folder_);
  EXPECT_EQ(machine.TakeInstanceGuard(u"Global\\KestuTest").outcome, InstanceGuardResult::Outcome::HeldElsewhere);
  EXPECT_EQ(machine.GetLastError(), kErrorAlreadyExists);

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  reaper.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(machine.TakeInstanceGuard(u"Global\\KestuTest").guard, nullptr);
}

// A guard whose object cannot be made is not one held by another setup: Failed, with the error
// of its file, whatever the host process itself could do.
TEST_F(SimGuardTest, ObjectThatCannotBeMadeIsNotHeldElsewhere) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> spoil;
    std::function<void(const std::string& folder)> mend;
  };
  const Case cases[] = {
      {"read-only machine folder", [](const std::string& folder) { chmod(folder.c_str(), 0555); },
       [](const std::string& folder) { chmod(folder.c_str(), 0755); }},
      {"a folder in the object's place",
       [](const std::string& folder) {
         fs::remove(folder + "/Global_KestuTest.lock");
         fs::create_directory(folder + "/Global_KestuTest.lock");
       },
       [](const std::string& folder) { fs::remove(folder + "/Global_KestuTest.lock"); }},
  };
  for (const Case& c : cases) {
    SimWindows machine(folder_);
    c.spoil(folder_);
    InstanceGuardResult guard = machine.TakeInstanceGuard(u"Global\\KestuTest");
    EXPECT_EQ(guard.outcome, InstanceGuardResult::Outcome::Failed) << c.what;
    EXPECT_EQ(guard.guard, nullptr) << c.what;
    EXPECT_EQ(guard.error, kErrorAccessDenied) << c.what;
    EXPECT_EQ(machine.GetLastError(), kErrorAccessDenied) << c.what;
    c.mend(folder_);
    EXPECT_EQ(machine.TakeInstanceGuard(u"Global\\KestuTest").outcome, InstanceGuardResult::Outcome::Taken) << c.what;
  }
}

// A read-only folder still lets a guard whose file exists be taken: only making it needs writing.
TEST_F(SimGuardTest, ReadOnlyMachineFolderKeepsAnObjectMadeBefore) {
  SimWindows machine(folder_);
  ASSERT_NE(machine.TakeInstanceGuard(u"Global\\KestuTest").guard, nullptr);  // makes the file, then lets go
  chmod(folder_.c_str(), 0555);
  InstanceGuardResult guard = machine.TakeInstanceGuard(u"Global\\KestuTest");
  chmod(folder_.c_str(), 0755);
  EXPECT_EQ(guard.outcome, InstanceGuardResult::Outcome::Taken);
}

// Every file of the machine folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) { return FolderSnapshot(folder); }

using SetupGuardTest = MachineFolder;

TEST_F(SetupGuardTest, SecondSetupSaysSoAndTouchesNothing) {
  SimWindows running(folder_);
  std::unique_ptr<InstanceGuard> first = TakeSetupGuard(running);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(running.MessageBoxes().empty());
  // The guard lives in the Global namespace of the machine.
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/Global_KestuSetup.lock"));

  SimWindows machine(folder_);
  const auto before = Snapshot(folder_);
  machine.ResetOperationCount();
  EXPECT_EQ(TakeSetupGuard(machine), nullptr);

  ASSERT_EQ(machine.MessageBoxes().size(), 1u);
  const MessageBoxCall& box = machine.MessageBoxes()[0];
  EXPECT_EQ(box.owner, 0u);  // no window of its own
  EXPECT_EQ(box.text, u"青柚百宝安装程序已经在运行，请勿同时运行多个安装程序！");
  EXPECT_EQ(box.caption, u"青柚百宝安装程序");
  EXPECT_EQ(box.type, kMbOk | kMbIconInformation);
  EXPECT_EQ(machine.OperationCount(), 0u);  // no file, profile or registry call
  EXPECT_TRUE(machine.ShellExecuteCalls().empty());
  EXPECT_EQ(Snapshot(folder_), before);

  // Once the running setup has ended, the next one starts without a word.
  first.reset();
  EXPECT_NE(TakeSetupGuard(machine), nullptr);
  EXPECT_EQ(machine.MessageBoxes().size(), 1u);
}

// The guard cannot be made (the machine's object namespace is read-only): the system's reason in
// an error box, not the "already running" message, and nothing else is done.
TEST_F(SetupGuardTest, GuardThatCannotBeMadeSaysWhyAndTouchesNothing) {
  SimWindows machine(folder_);
  chmod(folder_.c_str(), 0555);
  const auto before = Snapshot(folder_);
  machine.ResetOperationCount();
  const std::unique_ptr<InstanceGuard> guard = TakeSetupGuard(machine);
  chmod(folder_.c_str(), 0755);
  EXPECT_EQ(guard, nullptr);
  ASSERT_EQ(machine.MessageBoxes().size(), 1u);
  const MessageBoxCall& box = machine.MessageBoxes()[0];
  EXPECT_EQ(box.owner, 0u);
  EXPECT_EQ(box.text, u"Access is denied.");
  EXPECT_EQ(box.caption, u"青柚百宝安装程序");
  EXPECT_EQ(box.type, kMbOk | kMbIconError);
  EXPECT_EQ(machine.OperationCount(), 0u);
  EXPECT_TRUE(machine.ShellExecuteCalls().empty());
  EXPECT_EQ(Snapshot(folder_), before);
}

// The error box's text for a code the system has no text for still names the code.
TEST(GuardFailureTextTest, SystemTextOrTheCode) {
  HostTempFolder folder{"kestu-guard-text"};
  SimWindows machine(folder.Path());
  EXPECT_EQ(GuardFailureText(machine, kErrorAccessDenied), u"Access is denied.");
  EXPECT_EQ(GuardFailureText(machine, kErrorWriteProtect), u"The media is write protected.");
  EXPECT_EQ(GuardFailureText(machine, 1450), u"System Error.  Code: 1450.");
}

fs::path SetupSim() {
  const char* dir = std::getenv("KESTU_BUILD_DIR");
#ifdef KESTU_SOURCE_DIR
  const fs::path build = dir && *dir ? fs::path(dir) : fs::path(KESTU_SOURCE_DIR) / "build";
#else
  const fs::path build = dir && *dir ? fs::path(dir) : fs::path("build");
#endif
  return build / "host" / "setup-sim";
}

// The command's exit status (as waitpid gives it) and what it printed.
int RunCommand(const std::string& command, std::string* printed) {
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, out)) > 0;) printed->append(buffer, got);
  return pclose(out);
}

TEST_F(SetupGuardTest, SetupSimOnAMachineWhereASetupRunsDoesNothing) {
  const fs::path tool = SetupSim();
  if (!fs::is_regular_file(tool)) GTEST_SKIP() << "no " << tool << " (tools/build.sh builds it)";
  SimWindows running(folder_);
  std::unique_ptr<InstanceGuard> first = TakeSetupGuard(running);
  ASSERT_NE(first, nullptr);
  const auto before = Snapshot(folder_);

  const std::string command = tool.string() + " --machine '" + folder_ + "' --windows-version 5.1 2>&1";
  std::string printed;
  const int status = RunCommand(command, &printed);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 3) << printed;
  EXPECT_NE(printed.find("[信息] 青柚百宝安装程序：青柚百宝安装程序已经在运行，请勿同时运行多个安装程序！\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("当前第"), std::string::npos) << printed;  // no wizard
  EXPECT_EQ(Snapshot(folder_), before);  // not even the machine's version changed
}

// setup-sim on a machine whose guard cannot be made: the reason, exit 2, nothing changed.
TEST_F(SetupGuardTest, SetupSimOnAMachineWhereNoGuardCanBeMadeDoesNothing) {
  const fs::path tool = SetupSim();
  if (!fs::is_regular_file(tool)) GTEST_SKIP() << "no " << tool << " (tools/build.sh builds it)";
  { SimWindows made(folder_); }
  chmod(folder_.c_str(), 0555);
  const auto before = Snapshot(folder_);
  const std::string command = tool.string() + " --machine '" + folder_ + "' 2>&1";
  std::string printed;
  const int status = RunCommand(command, &printed);
  chmod(folder_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 2) << printed;
  EXPECT_NE(printed.find("[错误] 青柚百宝安装程序：Access is denied.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("已经在运行"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("当前第"), std::string::npos) << printed;
  EXPECT_EQ(Snapshot(folder_), before);
}

}  // namespace
}  // namespace kestu
