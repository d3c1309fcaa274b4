#include "wizard/WindowProgress.h"

#include "wizard/Wizard.h"

namespace kestu {

namespace {

constexpr int kFinishStep = 5;

}  // namespace

void WindowProgress::ShowStatus(const Text& caption) { window_.SetCaption(ControlId::StatusLabel, caption); }

void WindowProgress::SetBarMaximum(int maximum) { window_.SetProgressMaximum(maximum); }

void WindowProgress::StepBar(int by) { window_.StepProgress(by); }

void WindowProgress::ProcessMessages() { pump_.ProcessMessages(); }

void WindowProgress::ShowNotice(const Text& text) { boxes_.ShowMessage(text); }

void WindowProgress::ShowFinished(int finalStep) {
  window_.SetCaption(ControlId::OrderLabel, StepLine(kFinishStep));
  window_.StepProgress(finalStep);
  window_.SetVisible(ControlId::NextStepBtn, false);
  window_.SetVisible(ControlId::OverBtn, true);
  window_.SetActivePage(Page::Over);
  // Keys typed since the run's last message pass were meant for the copy page: on the finish
  // page, with the focus on Finish, an Enter would finish before the check boxes were seen.
  pump_.DiscardTypedKeys();
}

}  // namespace kestu
