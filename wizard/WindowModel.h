// The wizard window as state: what each named control shows. The wizard's handlers and the
// install run change this model; the Win32 window (or setup-sim's terminal view) follows it
// through a WindowObserver. Nothing here knows about real windows.
#pragma once

#include <array>
#include <cstddef>

#include "support/Text.h"
#include "wizard/ControlIds.h"

namespace kestu {

// The window's named controls, in the form's declaration order (wizard/ControlIds.h).
#define KESTU_CONTROL_ENUMERATOR(name) name,
enum class ControlId : int { KESTU_CONTROL_IDS(KESTU_CONTROL_ENUMERATOR) Count };
#undef KESTU_CONTROL_ENUMERATOR
constexpr std::size_t kControlCount = static_cast<std::size_t>(ControlId::Count);

// The five pages of InstallPage, in order.
enum class Page : int { Welcome, License, Folder, Process, Over };

// The pictures the window carries: none, the welcome bitmap, the header GIF.
enum class Picture { None, Welcome, Header };

struct ControlState {
  Text caption;          // caption of labels, buttons, check boxes; text of the edit box
  bool visible = true;
  bool enabled = true;
  bool checked = false;  // check boxes
  Picture picture = Picture::None;  // images
};

class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void ControlChanged(ControlId id) = 0;  // caption, visibility, enabled, tick or picture changed
  virtual void ActivePageChanged(Page page) = 0;
  virtual void ProgressChanged(int position, int maximum) = 0;
};

class WindowModel {
 public:
  WindowModel();  // the window as built from its stored description

  const ControlState& Control(ControlId id) const { return controls_[Index(id)]; }
  const Text& Caption(ControlId id) const { return Control(id).caption; }
  bool Visible(ControlId id) const { return Control(id).visible; }
  bool Enabled(ControlId id) const { return Control(id).enabled; }
  bool Checked(ControlId id) const { return Control(id).checked; }
  Picture PictureOf(ControlId id) const { return Control(id).picture; }
  Page ActivePage() const { return activePage_; }
  int ProgressPosition() const { return progressPosition_; }
  int ProgressMaximum() const { return progressMaximum_; }

  void SetCaption(ControlId id, Text caption);
  void SetVisible(ControlId id, bool visible);
  void SetEnabled(ControlId id, bool enabled);
  void SetChecked(ControlId id, bool checked);
  void SetPicture(ControlId id, Picture picture);
  void SetActivePage(Page page);
  void SetProgressMaximum(int maximum);
  void StepProgress(int by);

  // The install folder: the text of the InstallDir edit box.
  const Text& InstallDir() const { return Caption(ControlId::InstallDir); }

  void SetObserver(WindowObserver* observer) { observer_ = observer; }

 private:
  static std::size_t Index(ControlId id) { return static_cast<std::size_t>(id); }
  void Changed(ControlId id);

  std::array<ControlState, kControlCount> controls_{};
  Page activePage_ = Page::Welcome;
  int progressPosition_ = 0;
  int progressMaximum_ = 150;
  WindowObserver* observer_ = nullptr;
};

// Lets the window handle its pending messages (Application.ProcessMessages).
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void ProcessMessages() = 0;
  // Drops the keys typed and not yet handled (not the system keys: Alt+F4 still closes).
  virtual void DiscardTypedKeys() = 0;
};

// Shows an information box: the application title as caption, one OK button (ShowMessage).
class InformationBox {
 public:
  virtual ~InformationBox() = default;
  virtual void ShowMessage(const Text& text) = 0;
};

}  // namespace kestu
