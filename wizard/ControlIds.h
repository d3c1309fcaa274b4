// The window's named controls, in the form's declaration order, as one list that makes both
// the ControlId enumeration and the names the Wine UI driver finds the controls by:
// KESTU_CONTROL_IDS(X) expands X(name) once per control.
#pragma once

#define KESTU_CONTROL_IDS(X)                                                                         \
  X(InstallForm) /* the window itself */                                                            \
  X(BottomPanel) X(SupportLabel) X(LastStepBtn) X(NextStepBtn) X(CancelBtn) X(OverBtn)              \
  X(InstallPage) X(WelcomeTabSheet) X(BeginImage) X(NameLabel) X(MoreIntrod)                        \
  X(LisenseTabSheet) X(TopLogo1) X(LisenseTitle) X(LisenseIntrod) X(Lisense)                        \
  X(DirTabSheet) X(TopLogo2) X(TitleLabel) X(TitleCapLabel) X(ContentMemo) X(TargerGroupBox)        \
  X(InstallDir) X(BrowseBtn)                                                                        \
  X(ProcessTabSheet) X(StatusLabel) X(TopLogo3) X(CopyLabel) X(CopyIntrodLabel) X(ProgressBar)      \
  X(OverTabSheet) X(OverLabel) X(TopLogo4) X(OverTitleLabel) X(Run) X(VistaHome) X(LibLable)        \
  X(OrderLabel)
