// setup.exe without a window, on a simulated machine: the wizard over a window model and a
// scripted UI, taken to the folder page, and the Next click there that starts the install with
// a fault, an end of the process or files held open planned among its operations; the window as
// it then stands. Host tests only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "support/os/sim/SimWindows.h"
#include "wizard/ScriptedUi.h"
#include "wizard/WindowModel.h"
#include "wizard/Wizard.h"

namespace kestu {

using Handler = void (InstallForm::*)();
constexpr Handler kNext = &InstallForm::NextStepBtnClick;
constexpr Handler kBack = &InstallForm::LastStepBtnClick;
constexpr Handler kCancel = &InstallForm::CancelBtnClick;
constexpr Handler kBrowse = &InstallForm::BrowseBtnClick;
constexpr Handler kFinish = &InstallForm::OverBtnClick;

// What the window shows at one moment: the page, the two captions, the buttons, the bar.
struct WindowSnapshot {
  Page page = Page::Welcome;
  Text status, order, nextCaption;
  bool backVisible = false, nextVisible = false, nextEnabled = false, cancelVisible = false, cancelEnabled = false,
       overVisible = false, overEnabled = false;
  int bar = 0, maximum = 0;
};

inline WindowSnapshot SnapshotOf(const WindowModel& window) {
  WindowSnapshot shown;
  shown.page = window.ActivePage();
  shown.status = window.Caption(ControlId::StatusLabel);
  shown.order = window.Caption(ControlId::OrderLabel);
  shown.backVisible = window.Visible(ControlId::LastStepBtn);
  shown.nextCaption = window.Caption(ControlId::NextStepBtn);
  shown.nextVisible = window.Visible(ControlId::NextStepBtn);
  shown.nextEnabled = window.Enabled(ControlId::NextStepBtn);
  shown.cancelVisible = window.Visible(ControlId::CancelBtn);
  shown.cancelEnabled = window.Enabled(ControlId::CancelBtn);
  shown.overVisible = window.Visible(ControlId::OverBtn);
  shown.overEnabled = window.Enabled(ControlId::OverBtn);
  shown.bar = window.ProgressPosition();
  shown.maximum = window.ProgressMaximum();
  return shown;
}

// Calls `moved(position)` each time the window's bar moves: where a run stands.
class BarWatch : public WindowObserver {
 public:
  explicit BarWatch(std::function<void(int position)> moved) : moved_(std::move(moved)) {}
  void ControlChanged(ControlId) override {}
  void ActivePageChanged(Page) override {}
  void ProgressChanged(int position, int) override { moved_(position); }

 private:
  std::function<void(int position)> moved_;
};

// The wizard on a machine, headless: each handler runs as the window runs it (RunHandler: an
// error shows the default report and the wizard goes on).
struct HeadlessWizard {
  explicit HeadlessWizard(WindowsServices& os) : form(os, window, ui) {}
  HeadlessWizard(const HeadlessWizard&) = delete;
  HeadlessWizard& operator=(const HeadlessWizard&) = delete;

  void Start() { RunHandler(ui, [this] { form.FormCreate(); }); }
  // False when the handler ended in an error.
  bool Click(Handler handler) { return RunHandler(ui, [this, handler] { (form.*handler)(); }); }
  // Started, then Next on the welcome and the license page.
  void ToFolderPage() {
    Start();
    Click(kNext);
    Click(kNext);
  }
  WindowSnapshot Shown() const { return SnapshotOf(window); }

  WindowModel window;
  ScriptedUi ui;
  InstallForm form;
};

// Operation `operation` (counted from the click) fails once with `error`.
struct Fault {
  uint64_t operation;
  uint32_t error;
};

// What happens during the Next click of the folder page, and only then.
struct NextClickPlan {
  std::optional<Fault> fault;
  uint64_t endAt = 0;          // the process ends (_exit(kEndedCode)) just before this operation
  std::vector<Text> heldOpen;  // files another program holds open
};
// The exit status of a process ended by NextClickPlan::endAt.
constexpr int kEndedCode = 42;

// Clicks Next on the folder page of `wizard`, whose machine is `sim`, with `plan` in effect;
// the machine counts operations from the click on. False when the click ended in an error.
inline bool ClickNextWith(HeadlessWizard& wizard, SimWindows& sim, const NextClickPlan& plan) {
  for (const Text& path : plan.heldOpen) sim.HoldOpen(path);
  sim.ResetOperationCount();
  if (plan.fault) sim.SetFaultPlan(plan.fault->operation, plan.fault->error);
  if (plan.endAt)
    sim.SetOperationHook([end = plan.endAt](uint64_t operation) {
      if (operation == end) _exit(kEndedCode);
    });
  const bool handled = wizard.Click(kNext);
  sim.SetOperationHook(nullptr);
  sim.ReleaseAll();
  return handled;
}

}  // namespace kestu
