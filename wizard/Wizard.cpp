#include "wizard/Wizard.h"

#include "engine/InstallRun.h"
#include "engine/Registration.h"
#include "support/DesktopUserStart.h"
#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/Publisher.h"
#include "support/Reg.h"
#include "wizard/WindowProgress.h"

namespace kestu {

const char16_t kApplicationTitle[] = u"青柚百宝安装程序";
const char16_t kUnsupportedSystemMessage[] = u"青柚百宝Win7版只适用于Vista或Windows 7系统，请您下载使用青柚百宝";
const char16_t kBadInstallDirMessage[] = u"安装目录格式不正确，请重新选择！";
const char16_t kQuitQuestion[] = u"确定要退出安装程序吗？";
const char16_t kQuitQuestionCaption[] = u"青柚百宝";
const char16_t kFolderDialogInstruction[] = u"请选择文件夹。";
// In the Global namespace: a setup in another session (another user, Remote Desktop) counts.
const char16_t kSetupGuardName[] = u"Global\\KestuSetup";
const char16_t kAlreadyRunningMessage[] = u"青柚百宝安装程序已经在运行，请勿同时运行多个安装程序！";

namespace {

constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kProductFolder[] = u"Kestu";
constexpr char16_t kNextCaption[] = u"下一步";
constexpr char16_t kAgreeCaption[] = u"我同意";
constexpr uint32_t kSupportedMajorVersion = 6;

// The class library's file-mask match: '*' is any run of characters (none included), every
// other character stands for itself, letter case ignored.
bool MatchesMask(TextView text, TextView mask) {
  if (mask.empty()) return text.empty();
  if (mask.front() == u'*') {
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (MatchesMask(text.substr(skip), mask.substr(1))) return true;
    return false;
  }
  return !text.empty() && FoldCase(text.front()) == FoldCase(mask.front()) &&
         MatchesMask(text.substr(1), mask.substr(1));
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

Text GuardFailureText(WindowsServices& os, uint32_t error) {
  Text text = os.SystemErrorText(error);
  if (text.empty()) text = u"System Error.  Code: " + IntToText(static_cast<long long>(error));
  return ErrorReportText(text);
}

bool IsUsableInstallDir(TextView dir) {
  const bool onDrive = dir.size() >= 3 && ((dir[0] >= u'A' && dir[0] <= u'Z') || (dir[0] >= u'a' && dir[0] <= u'z')) &&
                       dir[1] == u':' && IsPathSeparator(dir[2]);
  const bool onShare = dir.size() >= 2 && IsPathSeparator(dir[0]) && IsPathSeparator(dir[1]);
  if (!onDrive && !onShare) return false;
  // "\\?\" and "\\.\" paths (long-path and device forms) are not for the shell: links, App
  // Paths and the uninstall entry would hold the prefix.
  if (onShare && dir.size() >= 3 && (dir[2] == u'?' || dir[2] == u'.') && (dir.size() == 3 || IsPathSeparator(dir[3])))
    return false;
  // Windows drops a name's trailing spaces and dots: "Kestu." would be made as "Kestu".
  for (size_t end = 0; end <= dir.size(); ++end) {
    if (end < dir.size() && !IsPathSeparator(dir[end])) continue;
    if (end > 0 && (dir[end - 1] == u' ' || dir[end - 1] == u'.')) return false;
  }
  return true;
}

std::unique_ptr<InstanceGuard> TakeSetupGuard(WindowsServices& os) {
  InstanceGuardResult taken = os.TakeInstanceGuard(kSetupGuardName);
  switch (taken.outcome) {
    case InstanceGuardResult::Outcome::Taken:
      break;
    case InstanceGuardResult::Outcome::HeldElsewhere:
      os.MessageBox(0, kAlreadyRunningMessage, kApplicationTitle, kMbOk | kMbIconInformation);
      break;
    case InstanceGuardResult::Outcome::Failed:
      os.MessageBox(0, GuardFailureText(os, taken.error), kApplicationTitle, kMbOk | kMbIconError);
      break;
  }
  return std::move(taken.guard);
}

Text StepLine(int step) { return u"当前第" + IntToText(step) + u"步，共5步。"; }

bool RunHandler(WizardUi& ui, const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const KestuError& error) {
    ui.ShowErrorReport(ErrorReportText(error.Message()));
  } catch (const std::exception& error) {
    ui.ShowErrorReport(ErrorReportText(FromUtf8(error.what())));
  }
  return false;
}

InstallForm::InstallForm(WindowsServices& os, WindowModel& window, WizardUi& ui) : os_(os), window_(window), ui_(ui) {}

InstallForm::~InstallForm() = default;

void InstallForm::FormCreate() {
  // The stored description carries the header picture once; the other pages share it.
  for (ControlId logo : {ControlId::TopLogo2, ControlId::TopLogo3, ControlId::TopLogo4})
    window_.SetPicture(logo, window_.PictureOf(ControlId::TopLogo1));

  stepIndex_ = 0;

  // A refused system still runs the rest of start-up; the quit request ends the program
  // before the window is ever shown.
  if (os_.GetVersion().major != kSupportedMajorVersion) {
    ui_.ShowMessage(kUnsupportedSystemMessage);
    ui_.SetShowMainForm(false);
    os_.ShellExecute(ui_.Window(), nullptr, u"" KESTU_DOWNLOAD_PAGE, nullptr, nullptr, kSwShowNormal);
    ui_.Terminate();
  }

  tempDir_ = os_.GetTempPath();
  if (!tempDir_.empty() && tempDir_.back() == u'\\') tempDir_.pop_back();

  // A step that fails is reported and start-up goes on, so that the wizard stays usable:
  // an unreadable earlier folder leaves the proposal, a missing link object only the links.
  RunHandler(ui_, [this] { ProposeInstallDir(); });
  RunHandler(ui_, [this] { AdoptEarlierInstallDir(); });
  RunHandler(ui_, [this] { CreateShellLinkObject(); });
}

void InstallForm::ProposeInstallDir() {
  Text programFiles = RegReadString(os_, RegRoot::LocalMachine, kCurrentVersionKey, false, u"ProgramFilesDir");
  window_.SetCaption(ControlId::InstallDir, programFiles + u"\\" + kProductFolder);
}

void InstallForm::AdoptEarlierInstallDir() {
  const Text key(kProductKey), name(kInstallDirValue);
  if (RegValueExists(os_, RegRoot::LocalMachine, key, false, name))
    window_.SetCaption(ControlId::InstallDir, RegReadString(os_, RegRoot::LocalMachine, key, false, name));
}

void InstallForm::CreateShellLinkObject() { links_ = std::make_unique<ShellLinkWriter>(os_); }

void InstallForm::FormDestroy() {}

void InstallForm::NextStepBtnClick() {
  ++stepIndex_;
  switch (stepIndex_) {
    case 1:
      window_.SetVisible(ControlId::LastStepBtn, true);
      window_.SetCaption(ControlId::NextStepBtn, kAgreeCaption);
      window_.SetActivePage(Page::License);
      window_.SetCaption(ControlId::OrderLabel, StepLine(2));
      break;
    case 2:
      window_.SetActivePage(Page::Folder);
      window_.SetCaption(ControlId::NextStepBtn, kNextCaption);
      window_.SetCaption(ControlId::OrderLabel, StepLine(3));
      break;
    case 3:
      HandOffToInstallRun();
      break;
    default:
      break;
  }
}

void InstallForm::HandOffToInstallRun() {
  window_.SetCaption(ControlId::OrderLabel, StepLine(4));
  // Refused before the check, which would already make the folder.
  const Text& dir = window_.InstallDir();
  if (!IsUsableInstallDir(dir) || !CheckInstallDir(os_, dir)) {
    ui_.ShowMessage(kBadInstallDirMessage);
    stepIndex_ = 2;
    window_.SetActivePage(Page::Folder);
    window_.SetCaption(ControlId::OrderLabel, StepLine(3));
    return;
  }
  window_.SetVisible(ControlId::LastStepBtn, false);
  window_.SetEnabled(ControlId::CancelBtn, false);
  window_.SetEnabled(ControlId::NextStepBtn, false);
  window_.SetActivePage(Page::Process);
  WindowProgress progress(window_, ui_, ui_);
  InstallContext context{os_, progress, window_.InstallDir(), tempDir_, links_.get()};
  DoInstall(context);
}

void InstallForm::LastStepBtnClick() {
  --stepIndex_;
  switch (stepIndex_) {
    case 0:
      window_.SetActivePage(Page::Welcome);
      window_.SetCaption(ControlId::NextStepBtn, kNextCaption);
      window_.SetVisible(ControlId::LastStepBtn, false);
      window_.SetEnabled(ControlId::NextStepBtn, true);
      window_.SetCaption(ControlId::OrderLabel, StepLine(1));
      break;
    case 1:
      window_.SetActivePage(Page::License);
      window_.SetCaption(ControlId::NextStepBtn, kAgreeCaption);
      window_.SetCaption(ControlId::OrderLabel, StepLine(2));
      break;
    default:
      break;
  }
}

void InstallForm::CancelBtnClick() { Close(); }

void InstallForm::FormClose(CloseAction& action) {
  if (window_.ActivePage() == Page::Over) return;
  action = ui_.AskOkCancel(kQuitQuestion, kQuitQuestionCaption) == kIdOk ? CloseAction::Free : CloseAction::None;
}

void InstallForm::Close() {
  CloseAction action = CloseAction::Hide;
  FormClose(action);
  // Closing the main window ends the application; a run in progress still finishes first,
  // since the quit request is only looked at by the message loop.
  if (action != CloseAction::None) ui_.Terminate();
}

void InstallForm::BrowseBtnClick() {
  Text path = ui_.BrowseForFolder(kFolderDialogInstruction);
  if (MatchesMask(path, u"*:\\"))
    window_.SetCaption(ControlId::InstallDir, path + kProductFolder);
  else if (!path.empty())
    window_.SetCaption(ControlId::InstallDir, path + u"\\" + kProductFolder);
}

// The product and the site are for the person at the desktop, not for the administrator
// whose rights setup.exe runs with.
void InstallForm::OverBtnClick() {
  if (window_.Checked(ControlId::Run))
    StartForDesktopUser(os_, ui_.Window(), u"open", window_.InstallDir() + u"\\Kestu.exe", u"", u"", kSwShow);
  if (window_.Checked(ControlId::VistaHome))
    StartForDesktopUser(os_, ui_.Window(), nullptr, u"" KESTU_PRODUCT_SITE, nullptr, nullptr, kSwShowNormal);
  Close();
}

}  // namespace kestu
