// A WizardUi for headless runs (tests, setup-sim): the user's answers come from a script,
// every box shown is recorded, and a hook runs at each message pass so that a script can act
// while the install run lets the window handle its messages (e.g. click the close box).
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "wizard/WindowLayout.h"
#include "wizard/WizardUi.h"

namespace kestu {

class ScriptedUi : public WizardUi {
 public:
  enum class BoxKind { Information, Question, ErrorReport, FolderDialog };
  struct Box {
    BoxKind kind;
    Text text;
    Text caption;
    uint32_t type;  // message box flags (kMbOk / kMbOkCancel / kMbIconError)
  };

  // Answers to the close question, in order; when they run out the answer is `defaultAnswer`.
  std::deque<int> closeAnswers;
  int defaultAnswer = kIdOk;
  // Results of the folder dialog, in order; when they run out the dialog is cancelled.
  std::deque<Text> folderChoices;
  // Called at every ProcessMessages (the pass number, counting from 1).
  std::function<void(int pass)> onProcessMessages;

  // The keyboard: keys the user typed wait until a message pass hands them to the window (where
  // the run has disabled every button) or DiscardTypedKeys drops them; those still waiting when
  // a handler returns go to the page then shown.
  void TypeKey(DialogKey key) { typedKeys_.push_back(key); }
  const std::deque<DialogKey>& TypedKeys() const { return typedKeys_; }
  int KeysHandled() const { return keysHandled_; }
  int KeysDiscarded() const { return keysDiscarded_; }

  // Records.
  const std::vector<Box>& Boxes() const { return boxes_; }
  std::vector<Box> BoxesOf(BoxKind kind) const;
  int MessagePasses() const { return passes_; }
  bool Terminated() const { return terminated_; }
  bool ShowMainForm() const { return showMainForm_; }

  WindowHandle Window() override { return 0; }
  void ShowMessage(const Text& text) override;
  int AskOkCancel(const Text& text, const Text& caption) override;
  void ShowErrorReport(const Text& text) override;
  Text BrowseForFolder(const Text& instruction) override;
  void SetShowMainForm(bool show) override { showMainForm_ = show; }
  void Terminate() override { terminated_ = true; }
  void ProcessMessages() override;
  void DiscardTypedKeys() override;

 private:
  std::deque<DialogKey> typedKeys_;
  int keysHandled_ = 0;
  int keysDiscarded_ = 0;
  std::vector<Box> boxes_;
  int passes_ = 0;
  bool terminated_ = false;
  bool showMainForm_ = true;
};

}  // namespace kestu
