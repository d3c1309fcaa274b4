// The wizard's logic on a simulated machine, driven headless through a ScriptedUi.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Catalogue.h"
#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/Records.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/HeadlessSetup.h"
#include "tests/harness/StandInPayload.h"
#include "tests/harness/TestMachine.h"
#include "wizard/ScriptedUi.h"
#include "wizard/WindowModel.h"
#include "wizard/Wizard.h"

namespace kestu {

// What the window shows of the navigation state.
struct Look {
  Page page;
  Text stepLine;
  bool backVisible;
  Text nextCaption;
  bool nextVisible;
  bool nextEnabled;
  bool cancelEnabled;
  bool overVisible;
  int stepIndex;

  bool operator==(const Look& o) const {
    return page == o.page && stepLine == o.stepLine && backVisible == o.backVisible && nextCaption == o.nextCaption &&
           nextVisible == o.nextVisible && nextEnabled == o.nextEnabled && cancelEnabled == o.cancelEnabled &&
           overVisible == o.overVisible && stepIndex == o.stepIndex;
  }
};

// Lets a failed comparison print the whole state in words. It has to stay in the namespace of Look
// for gtest to find it.
inline std::ostream& operator<<(std::ostream& out, const Look& l) {
  return out << "{page " << static_cast<int>(l.page) << ", " << ToUtf8(l.stepLine) << ", back " << l.backVisible
             << ", next '" << ToUtf8(l.nextCaption) << "' visible " << l.nextVisible << " enabled " << l.nextEnabled
             << ", cancel " << l.cancelEnabled << ", over " << l.overVisible << ", StepIndex " << l.stepIndex << "}";
}

// The states of the wizard as the window shows them.
inline const Look kWelcome{Page::Welcome, u"当前第1步，共5步。", false, u"下一步", true, true, true, false, 0};
// The step index counts from zero, one less than the step shown, and the Next button carries the
// consent text on this page.
inline const Look kLicense{Page::License, u"当前第2步，共5步。", true, u"我同意", true, true, true, false, 1};
inline const Look kFolder{Page::Folder, u"当前第3步，共5步。", true, u"下一步", true, true, true, false, 2};
// While files are copied the user can neither go back, go on nor cancel.
inline const Look kCopying{Page::Process, u"当前第4步，共5步。", false, u"下一步", true, false, false, false, 3};
// The index stays at 3 although the line says step five, so it cannot tell this page from the
// copying page; the page and the buttons do.
inline const Look kFinished{Page::Over, u"当前第5步，共5步。", false, u"下一步", false, false, false, true, 3};

class WizardTest : public ::testing::Test {
 protected:
  // The machine must be declared before the reference into it, since members are initialised in
  // the order of declaration.
  WizardTest() : machine_(TestMachine::Create()), sim(*machine_->Sim()) {}

  // Small stand-ins for the 46 payload records.
  void AddPayload() { AddStandInRecords(sim); }

  void Start() { wizard.Start(); }
  void Click(Handler handler) { wizard.Click(handler); }
  void TypeInstallDir(const Text& text) { window.SetCaption(ControlId::InstallDir, text); }

  Look Current() const {
    const WindowSnapshot shown = wizard.Shown();
    return {shown.page,        shown.order,         shown.backVisible, shown.nextCaption, shown.nextVisible,
            shown.nextEnabled, shown.cancelEnabled, shown.overVisible, form.StepIndex()};
  }

  std::vector<ScriptedUi::Box> Boxes(ScriptedUi::BoxKind kind) const { return ui.BoxesOf(kind); }

  // The whole registry, every key (an empty one too) with its values, as an export shows it:
  // what start-up and the pages before the install run must leave exactly as they found it.
  std::string Registry() const { return sim.Registry().Export(); }

  std::unique_ptr<TestMachine> machine_;

 public:
  SimWindows& sim;
  HeadlessWizard wizard{sim};
  WindowModel& window = wizard.window;
  ScriptedUi& ui = wizard.ui;
  InstallForm& form = wizard.form;
};

}  // namespace kestu
