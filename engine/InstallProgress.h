// What the install run shows while it works: the status caption, the bar, the message passes,
// the notices and the finished state. The wizard shows these on its window; the run knows no
// window.
#pragma once

#include "support/Text.h"

namespace kestu {

class InstallProgress {
 public:
  virtual ~InstallProgress() = default;
  virtual void ShowStatus(const Text& caption) = 0;
  virtual void SetBarMaximum(int maximum) = 0;
  virtual void StepBar(int by) = 0;
  // Lets the window handle its pending messages; the run asks twice per payload entry.
  virtual void ProcessMessages() = 0;
  // Tells the user something the run did on its own and goes on: an information box with the
  // application title and OK (what happened to an earlier run's kept settings).
  virtual void ShowNotice(const Text& text) = 0;
  // The run is complete: the bar advances by its last `finalStep` and the finish shows.
  virtual void ShowFinished(int finalStep) = 0;
};

}  // namespace kestu
