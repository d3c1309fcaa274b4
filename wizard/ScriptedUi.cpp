#include "wizard/ScriptedUi.h"

namespace kestu {

std::vector<ScriptedUi::Box> ScriptedUi::BoxesOf(BoxKind kind) const {
  std::vector<Box> found;
  for (const Box& box : boxes_)
    if (box.kind == kind) found.push_back(box);
  return found;
}

void ScriptedUi::ShowMessage(const Text& text) {
  boxes_.push_back({BoxKind::Information, text, kApplicationTitle, kMbOk});
}

int ScriptedUi::AskOkCancel(const Text& text, const Text& caption) {
  boxes_.push_back({BoxKind::Question, text, caption, kMbOkCancel});
  if (closeAnswers.empty()) return defaultAnswer;
  int answer = closeAnswers.front();
  closeAnswers.pop_front();
  return answer;
}

void ScriptedUi::ShowErrorReport(const Text& text) {
  boxes_.push_back({BoxKind::ErrorReport, text, kApplicationTitle, kMbOk | kMbIconError});
}

Text ScriptedUi::BrowseForFolder(const Text& instruction) {
  boxes_.push_back({BoxKind::FolderDialog, instruction, Text(), 0});
  if (folderChoices.empty()) return Text();
  Text choice = folderChoices.front();
  folderChoices.pop_front();
  return choice;
}

void ScriptedUi::ProcessMessages() {
  ++passes_;
  keysHandled_ += static_cast<int>(typedKeys_.size());
  typedKeys_.clear();
  if (onProcessMessages) onProcessMessages(passes_);
}

void ScriptedUi::DiscardTypedKeys() {
  keysDiscarded_ += static_cast<int>(typedKeys_.size());
  typedKeys_.clear();
}

}  // namespace kestu
