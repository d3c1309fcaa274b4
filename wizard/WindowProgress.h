// The install run's progress shown on the wizard window: the status caption and bar of the
// copy page, message passes through the pump, notices as information boxes, and at the end the
// finish page.
#pragma once

#include "engine/InstallProgress.h"
#include "wizard/WindowModel.h"

namespace kestu {

class WindowProgress : public InstallProgress {
 public:
  WindowProgress(WindowModel& window, MessagePump& pump, InformationBox& boxes)
      : window_(window), pump_(pump), boxes_(boxes) {}

  void ShowStatus(const Text& caption) override;
  void SetBarMaximum(int maximum) override;
  void StepBar(int by) override;
  void ProcessMessages() override;
  void ShowNotice(const Text& text) override;
  // Step line 5, the bar's last steps, Next gives way to Over, then the finish page; the keys
  // typed until then are dropped.
  void ShowFinished(int finalStep) override;

 private:
  WindowModel& window_;
  MessagePump& pump_;
  InformationBox& boxes_;
};

}  // namespace kestu
