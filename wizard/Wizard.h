// The wizard's logic (TInstallForm): start-up, step navigation with its close guard, the
// folder choice and the finish. It works on the WindowModel, the Windows services port and
// the WizardUi; it never touches a real window.
//
// Handlers let errors pass: the caller (the window binding, or a headless driver) runs each
// handler through RunHandler, which shows the default error report and goes on.
#pragma once

#include <functional>
#include <memory>

#include "support/ShellLinkWriter.h"
#include "support/Text.h"
#include "support/os/WindowsServices.h"
#include "wizard/WindowModel.h"
#include "wizard/WizardUi.h"

namespace kestu {

// The close action of FormClose: None keeps the window, Hide and Free let it close.
enum class CloseAction { None, Hide, Free };

// The wizard's fixed texts.
extern const char16_t kUnsupportedSystemMessage[];
extern const char16_t kBadInstallDirMessage[];
extern const char16_t kQuitQuestion[];
extern const char16_t kQuitQuestionCaption[];
extern const char16_t kFolderDialogInstruction[];
extern const char16_t kSetupGuardName[];
extern const char16_t kAlreadyRunningMessage[];

// One setup at a time on a machine: takes the named guard that a running setup holds until
// its process ends. When another setup holds it, says so in an information box (no owner: no
// window exists yet) and gives null; when the guard cannot be made for another reason, shows
// that reason (GuardFailureText) in an error box and gives null. The caller then ends without
// touching anything. Start-up calls it before anything else that reads or changes the system,
// the version gate included.
std::unique_ptr<InstanceGuard> TakeSetupGuard(WindowsServices& os);

// The error box's text when the guard cannot be made: the system's text for the error, as the
// default error report shows a message ("System Error.  Code: N." for a code without one).
Text GuardFailureText(WindowsServices& os, uint32_t error);

// The step line for step n (1..5): "当前第n步，共5步。".
Text StepLine(int step);

// Whether the folder page can accept this install folder text before the folder check: a full
// path (a drive with its root, "C:\...", or a network share, "\\server\share...") none of
// whose names ends in a space or a dot. Any other text would leave relative paths in the
// registry and the links, or a folder that Windows names differently from the text. The
// long-path and device forms ("\\?\C:\...", "\\.\C:\...") are refused too: the shell does
// not take them in links, App Paths or the uninstall entry; the user types the plain path.
bool IsUsableInstallDir(TextView dir);

// Runs one event handler; an error it raises ends it and is shown as the default error
// report (ErrorReportText of its message). Returns false when the handler raised.
bool RunHandler(WizardUi& ui, const std::function<void()>& handler);

class InstallForm {
 public:
  InstallForm(WindowsServices& os, WindowModel& window, WizardUi& ui);
  ~InstallForm();

  // Event handlers.
  void FormCreate();
  void FormClose(CloseAction& action);
  void FormDestroy();
  void NextStepBtnClick();
  void LastStepBtnClick();
  void CancelBtnClick();
  void BrowseBtnClick();
  void OverBtnClick();

  // The window's close request (Cancel, the close box, Alt+F4, Finish): runs FormClose and,
  // unless it refuses, ends the application (this is its main window).
  void Close();

  // Globals of the window unit.
  int StepIndex() const { return stepIndex_; }
  const Text& TempDir() const { return tempDir_; }
  bool HasShellLinkObject() const { return links_ != nullptr; }
  // Releases the shell link object (at the end, before COM is shut down).
  void ReleaseShellLinkObject() { links_.reset(); }

 private:
  void ProposeInstallDir();
  void AdoptEarlierInstallDir();
  void CreateShellLinkObject();
  void HandOffToInstallRun();

  WindowsServices& os_;
  WindowModel& window_;
  WizardUi& ui_;
  int stepIndex_ = 0;
  Text tempDir_;
  std::unique_ptr<ShellLinkWriter> links_;
};

}  // namespace kestu
