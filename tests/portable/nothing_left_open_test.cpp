// Every support operation gives back what it opened before it returns, on its way out by an
// error too: on the simulated machine nothing it handed out stays open after the call; on the
// real system the process's handle count stands still over repetitions of the call (the first
// one may open what the system keeps for the process, such as the root key's own handle).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/Ini.h"
#include "support/Records.h"
#include "support/Reg.h"
#include "support/ShellLinkWriter.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/ScratchMachineTest.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/TestFiles.h"

namespace kestu {
namespace {

constexpr RegRoot kHklm = RegRoot::LocalMachine;
constexpr int kRepetitions = 3;

struct Operation {
  const char* name;
  std::function<void()> run;
};

class NothingLeftOpen : public ScratchMachineTest {
 protected:
  // Runs the operation once, then kRepetitions more times: after each call nothing may stay
  // open that was not open after the first. An error the operation raises is part of the case.
  void ExpectEachCallGivesBack(const Operation& operation) {
    SCOPED_TRACE(operation.name);
    auto call = [&operation] {
      try {
        operation.run();
      } catch (const KestuError&) {
      }
    };
    call();
    const uint64_t settled = machine_->OpenCount();
    if (SimWindows* sim = machine_->Sim()) {
      EXPECT_TRUE(sim->Open().None()) << Describe(sim->Open());
    }
    for (int i = 0; i < kRepetitions; ++i) {
      call();
      EXPECT_EQ(machine_->OpenCount(), settled) << "after call " << i + 2;
    }
  }
};

TEST_F(NothingLeftOpen, RegistryOperations) {
  const Text key = machine_->ScratchKey();
  const Text missing = key + u"\\Missing";
  WindowsServices& os = Os();
  RegWriteString(os, kHklm, key, true, u"Install_Dir", u"C:\\Kestu");
  {
    KeyHandle handle = 0;
    ASSERT_EQ(kErrorSuccess, os.RegOpenKey(kHklm, key, &handle));
    ASSERT_EQ(kErrorSuccess, os.RegSetValue(handle, u"LastTime", kRegDword, reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4));
    os.RegCloseKey(handle);
  }
  const Operation operations[] = {
      {"RegWriteString, key made", [&] { RegWriteString(os, kHklm, key + u"\\Made", true, u"A", u"b"); }},
      {"RegWriteString, key opened", [&] { RegWriteString(os, kHklm, key, false, u"A", u"b"); }},
      {"RegWriteString, key missing", [&] { RegWriteString(os, kHklm, missing, false, u"A", u"b"); }},
      {"RegWriteExpandString", [&] { RegWriteExpandString(os, kHklm, key, true, u"E", u"%SystemRoot%"); }},
      {"RegValueExists", [&] { RegValueExists(os, kHklm, key, false, u"Install_Dir"); }},
      {"RegValueExists, key missing", [&] { RegValueExists(os, kHklm, missing, false, u"Install_Dir"); }},
      {"RegReadString", [&] { RegReadString(os, kHklm, key, false, u"Install_Dir"); }},
      {"RegReadString, not text (raises)", [&] { RegReadString(os, kHklm, key, false, u"LastTime"); }},
      {"RegReadText", [&] { RegReadText(os, kHklm, key, false, u"Install_Dir"); }},
      {"RegTextKind", [&] { RegTextKind(os, kHklm, key, false, u"LastTime"); }},
  };
  for (const Operation& operation : operations) ExpectEachCallGivesBack(operation);
}

TEST_F(NothingLeftOpen, ConfigurationFileAndFolderOperations) {
  WindowsServices& os = Os();
  const Text ini = In(u"KestuConfig.ini");
  const Text file = In(u"file.txt");
  ASSERT_TRUE(WriteBytes(os, file, "x"));
  const Operation operations[] = {
      {"IniWriteString", [&] { IniWriteString(os, ini, u"KestuMain", u"A", u"b"); }},
      {"IniWriteInteger", [&] { IniWriteInteger(os, ini, u"KestuMain", u"N", 5); }},
      {"IniReadString", [&] { IniReadString(os, ini, u"KestuMain", u"A"); }},
      {"IniReadInteger", [&] { IniReadInteger(os, ini, u"KestuMain", u"N"); }},
      {"IniWriteString, refused (raises)", [&] { IniWriteString(os, In(u"no\\such.ini"), u"S", u"A", u"b"); }},
      {"ForceDirectories", [&] { ForceDirectories(os, In(u"a\\b\\c")); }},
      {"DirectoryExists", [&] { DirectoryExists(os, In(u"a")); }},
      {"FileExists", [&] { FileExists(os, file); }},
      {"CheckInstallDir", [&] { CheckInstallDir(os, In(u"install")); }},
      {"DeleteIfExists", [&] { DeleteIfExists(os, In(u"gone.txt")); }},
  };
  for (const Operation& operation : operations) ExpectEachCallGivesBack(operation);
}

TEST_F(NothingLeftOpen, RecordDecoding) {
  WindowsServices& os = Os();
  const Text record = In(u"good.rec");
  const Text damaged = In(u"damaged.rec");
  ASSERT_TRUE(WriteBytes(os, record, RecordOf("the product's bytes")));
  ASSERT_TRUE(WriteBytes(os, damaged, RecordOf("the product's bytes").substr(0, 9)));
  const Operation operations[] = {
      {"UnpackFile", [&] { UnpackFile(os, In(u"out.txt"), record); }},
      {"UnpackFile, damaged record (raises)", [&] { UnpackFile(os, In(u"out2.txt"), damaged); }},
      {"UnpackFile, missing record (raises)", [&] { UnpackFile(os, In(u"out3.txt"), In(u"missing.rec")); }},
  };
  for (const Operation& operation : operations) ExpectEachCallGivesBack(operation);
}

TEST_F(NothingLeftOpen, ShellLinkWriterHoldsOneObjectAndNoFile) {
  WindowsServices& os = Os();
  {
    ShellLinkWriter writer(os);
    const Text desktop = os.GetSpecialFolderPath(kCsidlCommonDesktopDirectory);
    ASSERT_FALSE(desktop.empty());
    const Text name = u"KestuTest " + scratch_.substr(scratch_.find_last_of(u'\\') + 1) + u".lnk";
    writer.CreateShortcut(In(u"file.exe"), scratch_, u"", u"d", name, kLinkDesktop);
    const uint64_t settled = machine_->OpenCount();
    if (SimWindows* sim = machine_->Sim()) {
      EXPECT_EQ((OpenObjects{0, 0, 1}), sim->Open()) << Describe(sim->Open());
    }
    for (int i = 0; i < kRepetitions; ++i) {
      writer.CreateShortcut(In(u"file.exe"), scratch_, u"", u"d", name, kLinkDesktop);
      EXPECT_EQ(machine_->OpenCount(), settled) << "after link " << i + 2;
    }
    os.DeleteFile(desktop + u"\\" + name);
  }
  if (SimWindows* sim = machine_->Sim()) {
    EXPECT_TRUE(sim->Open().None()) << Describe(sim->Open());
  }
}

}  // namespace
}  // namespace kestu
