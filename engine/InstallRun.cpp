#include "engine/InstallRun.h"

#include "engine/Catalogue.h"
#include "engine/CarryOver.h"
#include "engine/Registration.h"
#include "engine/ShortcutSet.h"
#include "support/Records.h"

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
  InstallProgress& progress = context.progress;
  const Text& installDir = context.installDir;

  CreateSubDirs(os, installDir);
  // Before the payload: entry 3 replaces the configuration file with the default one, and the
  // live file is kept aside just before that (engine/CarryOver.h).
  SettingsSnapshot snapshot = CaptureSettings(os, installDir, progress);
  const TargetCreation replacingConfig{[&] { KeepConfigAside(os, installDir, snapshot); },
                                       [&] { DropKeptConfig(os, installDir, snapshot); }};

  progress.SetBarMaximum(kProgressMaximum);
  {
    // One set of decode buffers for all entries: sized by the largest, its pages touched once.
    ReusedRecordMemory recordMemory;
    for (TextView entry : PayloadNames)
      ExtractPayloadEntry(context, entry, recordMemory, entry == kConfigPayloadEntry ? replacingConfig : TargetCreation{});
  }

  RestoreSettings(os, installDir, snapshot, progress);
  progress.StepBar(kAfterRestoreStep);

  progress.ShowStatus(u"正在创建快捷方式");
  if (context.links) CreateShortcutSet(*context.links, installDir);
  progress.StepBar(kAfterShortcutsStep);

  progress.ShowStatus(u"正在更新系统键值");
  RegisterProduct(os, installDir);

  // Every temporary file went right after its own decode; the caption is all that is left.
  progress.ShowStatus(u"正在删除生成的临时文件");
  progress.ShowFinished(kFinalStep);
}

}  // namespace kestu
