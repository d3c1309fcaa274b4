// One setup at a time: the simulated machine's named guard (between machines opened on one
// folder, across processes, released on destruction and when the holder is killed), the
// start-up step that takes it, and setup-sim while another setup holds the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  std::unique_ptr<InstanceGuard> held = first.TakeInstanceGuard(u"Global\\KestuTest");
  ASSERT_NE(held, nullptr);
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
    std::unique_ptr<InstanceGuard> guard = c.machine.TakeInstanceGuard(c.name);
    EXPECT_EQ(guard != nullptr, c.taken) << c.what;
    EXPECT_EQ(c.machine.GetLastError(), c.taken ? kErrorSuccess : kErrorAlreadyExists) << c.what;
  }
  fs::remove_all(otherFolder);
}

TEST_F(SimGuardTest, ReleasedWhenTheGuardIsDestroyed) {
  SimWindows first(folder_);
  SimWindows second(folder_);
  std::unique_ptr<InstanceGuard> held = first.TakeInstanceGuard(u"Global\\KestuTest");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(second.TakeInstanceGuard(u"Global\\KestuTest"), nullptr);
  held.reset();
  std::unique_ptr<InstanceGuard> again = second.TakeInstanceGuard(u"Global\\KestuTest");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(first.TakeInstanceGuard(u"Global\\KestuTest"), nullptr);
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
      guard = machine.TakeInstanceGuard(u"Global\\KestuTest");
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
  EXPECT_EQ(machine.TakeInstanceGuard(u"Global\\KestuTest"), nullptr);
  EXPECT_EQ(machine.GetLastError(), kErrorAlreadyExists);

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  reaper.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(machine.TakeInstanceGuard(u"Global\\KestuTest"), nullptr);
}

// Every file of the machine folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    if (entry.is_regular_file()) bytes << in.rdbuf();
    files[fs::relative(entry.path(), folder).string()] = bytes.str();
  }
  return files;
}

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

fs::path SetupSim() {
  const char* dir = std::getenv("KESTU_BUILD_DIR");
#ifdef KESTU_SOURCE_DIR
  const fs::path build = dir && *dir ? fs::path(dir) : fs::path(KESTU_SOURCE_DIR) / "build";
#else
  const fs::path build = dir && *dir ? fs::path(dir) : fs::path("build");
#endif
  return build / "host" / "setup-sim";
}

TEST_F(SetupGuardTest, SetupSimOnAMachineWhereASetupRunsDoesNothing) {
  const fs::path tool = SetupSim();
  if (!fs::is_regular_file(tool)) GTEST_SKIP() << "no " << tool << " (tools/build.sh builds it)";
  SimWindows running(folder_);
  std::unique_ptr<InstanceGuard> first = TakeSetupGuard(running);
  ASSERT_NE(first, nullptr);
  const auto before = Snapshot(folder_);

  const std::string command = tool.string() + " --machine '" + folder_ + "' --windows-version 5.1 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string printed;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, out)) > 0;) printed.append(buffer, got);
  const int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 3) << printed;
  EXPECT_NE(printed.find("[信息] 青柚百宝安装程序：青柚百宝安装程序已经在运行，请勿同时运行多个安装程序！\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("当前第"), std::string::npos) << printed;  // no wizard
  EXPECT_EQ(Snapshot(folder_), before);  // not even the machine's version changed
}

}  // namespace
}  // namespace kestu
