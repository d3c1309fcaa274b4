// Names for assistive technology. A control that shows no caption of its own (a memo, the edit
// box, the progress bar) is named after the label a person reads beside it: the control answers
// WM_GETOBJECT with the system's standard object for it, whose name is that label's text at the
// moment it is asked. Nothing is drawn differently and the tab order stays as it is.
#pragma once

#include "support/os/win32/WinApi.h"

namespace kestu {

// From now on `control` is named after `label`'s text (the control's own name when the label
// has none). oleacc is loaded from the system folder the first time something asks.
void NameAfterLabel(HWND control, HWND label);

}  // namespace kestu
