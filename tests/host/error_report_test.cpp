// The default error report's text: a full stop is added only when the message ends in none.
#include <gtest/gtest.h>

#include "support/Errors.h"
#include "wizard/ScriptedUi.h"
#include "wizard/Wizard.h"

namespace kestu {
namespace {

TEST(ErrorReport, FullStopAddedOnlyWhenTheMessageEndsInNone) {
  struct Case {
    const char16_t* message;
    const char16_t* shown;
  };
  const Case cases[] = {
      {u"Stream read error", u"Stream read error."},
      {u"Resource whatsnewtxt not found", u"Resource whatsnewtxt not found."},
      {u"Cannot open file \"C:\\a\". The system cannot find the file specified.",
       u"Cannot open file \"C:\\a\". The system cannot find the file specified."},
      {u"Cannot open file \"C:\\a\". 另一个程序正在使用此文件，进程无法访问。",
       u"Cannot open file \"C:\\a\". 另一个程序正在使用此文件，进程无法访问。"},
      {u"共享冲突。", u"共享冲突。"},
      {u"共享冲突", u"共享冲突."},
      {u"。", u"。"},
      {u".", u"."},
      {u"", u"."},
      {u"共享冲突。 ", u"共享冲突。 ."},       // the stop must be the last character
      {u"Out of memory!", u"Out of memory!."},  // only a full stop ends a sentence here
      {u"Why?", u"Why?."},
      {u"磁盘已满！", u"磁盘已满！."},
      {u"1.5", u"1.5."},
      {u"Version 1.", u"Version 1."},
      {u"３．", u"３．."},  // the full-width Latin stop is not the Chinese one
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.shown), ErrorReportText(c.message)) << ToUtf8(c.message);
}

// An error that reaches the application: the report shows its text with no second stop.
TEST(ErrorReport, HandlerErrorEndingInAChineseStopIsShownAsItIs) {
  ScriptedUi ui;
  EXPECT_FALSE(RunHandler(ui, [] { throw EFOpenError(u"Cannot open file \"C:\\a.ini\". 共享冲突。"); }));
  EXPECT_FALSE(RunHandler(ui, [] { throw EReadError(u"Stream read error"); }));
  const auto reports = ui.BoxesOf(ScriptedUi::BoxKind::ErrorReport);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, u"Cannot open file \"C:\\a.ini\". 共享冲突。");
  EXPECT_EQ(reports[1].text, u"Stream read error.");
  EXPECT_EQ(reports[0].caption, u"青柚百宝安装程序");
}

}  // namespace
}  // namespace kestu
