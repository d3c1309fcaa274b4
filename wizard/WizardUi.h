// What the wizard's logic needs from the application around it: the modal boxes, the folder
// dialog, the message pump and the application's end. The Win32 window implements it over
// real windows; ScriptedUi implements it for headless runs.
#pragma once

#include "support/Text.h"
#include "support/os/WindowsServices.h"
#include "wizard/WindowModel.h"

namespace kestu {

// The application title: caption of the information boxes and of the default error report.
extern const char16_t kApplicationTitle[];

class WizardUi : public MessagePump, public InformationBox {
 public:
  // The wizard window's handle (owner of boxes and shell calls); 0 where there is none.
  virtual WindowHandle Window() = 0;

  // ShowMessage (InformationBox): captioned with the application title, one OK button.
  // MessageBoxW(Window(), text, caption, MB_OKCANCEL) through the port; kIdOk or another answer.
  virtual int AskOkCancel(const Text& text, const Text& caption) = 0;
  // The application's default error report: error icon, the text, the application title.
  virtual void ShowErrorReport(const Text& text) = 0;
  // The system's folder dialog; the chosen folder's path, or the empty text on cancel.
  virtual Text BrowseForFolder(const Text& instruction) = 0;

  // Application.ShowMainForm: whether the message loop shows the window when it starts.
  virtual void SetShowMainForm(bool show) = 0;
  // Application.Terminate: posts the quit request and returns at once.
  virtual void Terminate() = 0;
};

}  // namespace kestu
