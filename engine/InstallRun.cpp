#include "engine/InstallRun.h"

#include "engine/Catalogue.h"
#include "engine/CarryOver.h"
#include "engine/Registration.h"
#include "engine/ShortcutSet.h"

namespace kestu {

namespace {

// Progress budget: 46 entries x 2, then 5, 5 and 10; a complete run ends at 112 of 114.
constexpr int kProgressMaximum = 114;
constexpr int kAfterRestoreStep = 5;
constexpr int kAfterShortcutsStep = 5;
constexpr int kFinalStep = 10;

}  // namespace

void DoInstall(InstallContext& context) {
  WindowsServices& os = context.os;
  WindowModel& window = context.window;

  CreateSubDirs(os, window.InstallDir());
  // Before the payload: entry 3 replaces the configuration file with the default one.
  const SettingsSnapshot snapshot = CaptureSettings(os, window.InstallDir());

  window.SetProgressMaximum(kProgressMaximum);
  for (TextView entry : PayloadNames) ExtractPayloadEntry(context, entry);

  RestoreSettings(os, window.InstallDir(), snapshot);
  window.StepProgress(kAfterRestoreStep);

  window.SetCaption(ControlId::StatusLabel, u"正在创建快捷方式");
  if (context.links) CreateShortcutSet(*context.links, window.InstallDir());
  window.StepProgress(kAfterShortcutsStep);

  window.SetCaption(ControlId::StatusLabel, u"正在更新系统键值");
  RegisterProduct(os, window.InstallDir());

  // Every temporary file went right after its own decode; the caption is all that is left.
  window.SetCaption(ControlId::StatusLabel, u"正在删除生成的临时文件");
  window.SetCaption(ControlId::OrderLabel, u"当前第5步，共5步。");
  window.StepProgress(kFinalStep);
  window.SetVisible(ControlId::NextStepBtn, false);
  window.SetVisible(ControlId::OverBtn, true);
  window.SetActivePage(Page::Over);
}

}  // namespace kestu
