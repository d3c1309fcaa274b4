#include "wizard/WindowModel.h"

#include "wizard/WindowLayout.h"

namespace kestu {

WindowModel::WindowModel() {
  for (int i = 0; i < kWindowLayoutCount; ++i) {
    const ControlRow& row = kWindowLayout[i];
    ControlState& state = controls_[Index(row.id)];
    state.caption = row.caption;
    state.visible = (row.flags & kHidden) == 0;
    state.enabled = (row.flags & kDisabled) == 0;
    state.checked = (row.flags & kChecked) != 0;
    state.picture = row.picture;
  }
}

void WindowModel::Changed(ControlId id) {
  if (observer_) observer_->ControlChanged(id);
}

void WindowModel::SetCaption(ControlId id, Text caption) {
  controls_[Index(id)].caption = std::move(caption);
  Changed(id);
}

void WindowModel::SetVisible(ControlId id, bool visible) {
  controls_[Index(id)].visible = visible;
  Changed(id);
}

void WindowModel::SetEnabled(ControlId id, bool enabled) {
  controls_[Index(id)].enabled = enabled;
  Changed(id);
}

void WindowModel::SetChecked(ControlId id, bool checked) {
  controls_[Index(id)].checked = checked;
  Changed(id);
}

void WindowModel::SetPicture(ControlId id, Picture picture) {
  controls_[Index(id)].picture = picture;
  Changed(id);
}

void WindowModel::SetActivePage(Page page) {
  activePage_ = page;
  if (observer_) observer_->ActivePageChanged(page);
}

void WindowModel::SetProgressMaximum(int maximum) {
  progressMaximum_ = maximum;
  if (observer_) observer_->ProgressChanged(progressPosition_, progressMaximum_);
}

void WindowModel::StepProgress(int by) {
  progressPosition_ += by;
  if (progressPosition_ > progressMaximum_) progressPosition_ = progressMaximum_;
  if (observer_) observer_->ProgressChanged(progressPosition_, progressMaximum_);
}

}  // namespace kestu
