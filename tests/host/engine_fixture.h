// The install run on a simulated machine: a window model whose changes are recorded, a
// message pump that records what the window showed at each pass, and the payload either as
// small stand-ins made here or as the sample payload of the build.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/InstallRun.h"
#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/Records.h"
#include "support/ShellLinkWriter.h"
#include "support/os/sim/ShellLinkFile.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/StandInPayload.h"
#include "tests/harness/StoredValues.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"
#include "wizard/WindowModel.h"
#include "wizard/WindowProgress.h"

namespace kestu {

// Every caption the run sets, in order: "Status:<text>" or "Order:<text>", with the bar's
// position at that moment.
struct CaptionChange {
  std::string caption;
  int position;
};

class CaptionRecorder : public WindowObserver {
 public:
  explicit CaptionRecorder(const WindowModel& window) : window_(window) {}
  void ControlChanged(ControlId id) override {
    if (id == ControlId::StatusLabel)
      changes.push_back({"Status:" + ToUtf8(window_.Caption(id)), window_.ProgressPosition()});
    if (id == ControlId::OrderLabel)
      changes.push_back({"Order:" + ToUtf8(window_.Caption(id)), window_.ProgressPosition()});
  }
  void ActivePageChanged(Page) override {}
  void ProgressChanged(int, int) override {}

  std::vector<CaptionChange> changes;

 private:
  const WindowModel& window_;
};

// Records the status caption at each message pass (a test may act at a given pass), and the
// information boxes the run shows.
class RecordingPump : public MessagePump, public InformationBox {
 public:
  explicit RecordingPump(const WindowModel& window) : window_(window) {}
  void ProcessMessages() override {
    captions.push_back(ToUtf8(window_.Caption(ControlId::StatusLabel)));
    if (onPass) onPass(static_cast<int>(captions.size()));
  }
  void ShowMessage(const Text& text) override { notices.push_back(ToUtf8(text)); }

  void DiscardTypedKeys() override { ++discards; }

  std::vector<std::string> captions;
  std::vector<std::string> notices;
  std::function<void(int pass)> onPass;
  int discards = 0;

 private:
  const WindowModel& window_;
};

// The build folder of the sample payload (build/records/i686, build/payload/i686), or empty.
inline std::string SamplePayloadBuild() {
  const char* dir = std::getenv("KESTU_BUILD_DIR");
  if (!dir || !*dir) return {};
  const std::string build = dir;
  return std::filesystem::exists(build + "/records/i686/Kestuexe") && std::filesystem::exists(build + "/payload/i686")
             ? build
             : std::string();
}

class InstallRunTest : public ::testing::Test {
 protected:
  InstallRunTest()
      : machine_(TestMachine::Create()), os(machine_->Os()), sim(*machine_->Sim()), recorder(window), pump(window) {
    tempDir = os.GetTempPath();
    if (!tempDir.empty() && tempDir.back() == u'\\') tempDir.pop_back();
    window.SetCaption(ControlId::InstallDir, installDir);
    window.SetObserver(&recorder);
    links = std::make_unique<ShellLinkWriter>(os);
  }

  // Small stand-ins for all 46 entries, skipping `missing`.
  void AddStandInPayload(TextView missing = {}) { AddStandInRecords(sim, StandInContent, missing); }
  void AddRecord(TextView entry, std::vector<uint8_t> record) { AddPayloadRecord(sim, entry, std::move(record)); }

  void Install() {
    WindowProgress progress(window, pump, pump);
    InstallContext context{os, progress, window.InstallDir(), tempDir, links.get()};
    DoInstall(context);
  }
  // Runs the install, which must fail with an error of kind E; returns its message.
  template <typename E>
  std::string InstallFailsWith() {
    try {
      Install();
    } catch (const E& error) {
      return ToUtf8(error.Message());
    } catch (const KestuError& error) {
      ADD_FAILURE() << "failed with " << error.Kind() << ": " << error.what();
      return {};
    }
    ADD_FAILURE() << "the install did not fail";
    return {};
  }

  Text Target(TextView entry) const { return installDir + PayloadFolder(entry) + PayloadFileName(entry); }
  Text Temporary(TextView entry) const { return tempDir + u"\\" + PayloadFileName(entry); }
  std::string Read(const Text& path) { return ReadBytes(os, path); }
  std::string Status() const { return ToUtf8(window.Caption(ControlId::StatusLabel)); }

  std::optional<sim::ShellLinkData> ReadLink(const Text& path) {
    bool read = false;
    const std::string bytes = ReadBytes(os, path, &read);
    if (!read) return std::nullopt;
    return sim::DecodeShellLink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sim.AnsiCodePage());
  }

  std::unique_ptr<TestMachine> machine_;
  WindowsServices& os;
  SimWindows& sim;
  WindowModel window;
  CaptionRecorder recorder;
  RecordingPump pump;
  std::unique_ptr<ShellLinkWriter> links;
  Text installDir = u"C:\\Program Files\\Kestu";
  Text tempDir;
};

}  // namespace kestu
