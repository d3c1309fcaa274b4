// The wizard window on Windows: native controls built by walking the stored description
// (kWindowLayout), kept in step with the WindowModel, and the WizardUi over real message
// boxes, the folder dialog and the message loop. The logic lives in InstallForm; this binding
// only forwards clicks and closes to it and reads the user's input back into the model.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <utility>

#include "support/os/WindowsServices.h"
#include "support/os/win32/ScopedWin.h"
#include "support/os/win32/WinApi.h"
#include "wizard/WindowLayout.h"
#include "wizard/WindowModel.h"
#include "wizard/Wizard.h"
#include "wizard/WizardUi.h"

namespace kestu {

class WizardWindow : public WindowObserver, public WizardUi {
 public:
  // Builds the window and its controls, hidden, and starts following the model.
  WizardWindow(HINSTANCE instance, WindowsServices& os, WindowModel& model);
  ~WizardWindow() override;
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  // The logic that handles the window's events.
  void Bind(InstallForm& form) { form_ = &form; }
  // The message loop: shows the window (unless start-up said not to), then dispatches
  // messages until the quit request arrives.
  void RunMessageLoop();
  // Destroys the window and its controls (at the end of the program).
  void Destroy();

  // WindowObserver.
  void ControlChanged(ControlId id) override;
  void ActivePageChanged(Page page) override;
  void ProgressChanged(int position, int maximum) override;

  // WizardUi.
  WindowHandle Window() override { return reinterpret_cast<WindowHandle>(form_window_); }
  void ShowMessage(const Text& text) override;
  int AskOkCancel(const Text& text, const Text& caption) override;
  void ShowErrorReport(const Text& text) override;
  Text BrowseForFolder(const Text& instruction) override;
  void SetShowMainForm(bool show) override { showMainForm_ = show; }
  void Terminate() override;
  void ProcessMessages() override;
  void DiscardTypedKeys() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void RegisterClasses();
  void CreateControls();
  void BuildPage(Page page);
  void CreateControl(const ControlRow& row);
  void ArrangeTabOrder();
  RECT ControlRect(const ControlRow& row) const;  // in the client area of its window parent
  HWND WindowParent(const ControlRow& row) const;
  HFONT Font(const ControlRow& row);
  void FitLabel(ControlId id);
  void ChangeUndrawn(HWND control, const std::function<void()>& change);
  void PaintContainer(HWND window);
  HBRUSH StaticColours(HDC dc, HWND control);
  HBRUSH GroundBrush(Picture picture);
  void ClickButton(ControlId id);
  void PullUserInput();
  bool HandleDialogKey(const MSG& message);
  void FollowFocus();
  void KeepFocusUsable();
  void Deliver(MSG& message);
  ControlId FocusedControl(HWND focus) const;
  void Dispatch(void (InstallForm::*handler)());
  HWND Control(ControlId id) const { return controls_[static_cast<size_t>(id)]; }
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  HINSTANCE instance_;
  WindowsServices& os_;
  WindowModel& model_;
  InstallForm* form_ = nullptr;
  int dpi_ = 96;
  HWND form_window_ = nullptr;
  std::array<HWND, kControlCount> controls_{};  // null for the controls of a page not made yet
  std::array<bool, kPagesPerWizard> pagesBuilt_{};
  std::map<std::pair<int, bool>, ScopedFont> fonts_;
  std::array<ScopedBitmap, 3> pictures_;  // by Picture, at the screen's resolution
  std::array<ScopedBrush, 3> groundBrushes_;  // by Picture: made when a label first asks
  ScopedBrush whiteBrush_;                // memos flagged white
  ScopedCompatibleDC measureDc_;          // where captions are measured
  HWND defaultButton_ = nullptr;       // the push button drawn as the default one
  int progressMaximumShown_ = -1;      // the bar's range as last sent
  HWND focusBeforeDeactivation_ = nullptr;
  bool showMainForm_ = true;
  bool quitRequested_ = false;
};

}  // namespace kestu
