// The window's stored description against the expected table written out in tests/golden
// (the same table the end-to-end test holds the running window to), and the keyboard rules.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Text.h"
#include "tests/harness/Golden.h"
#include "wizard/WindowLayout.h"

namespace {

using kestu::ControlId;
using kestu::ControlKind;

// The window's controls by name, in the form's declaration order.
const char* const kNames[] = {
    "InstallForm",  "BottomPanel",    "SupportLabel",    "LastStepBtn",   "NextStepBtn",   "CancelBtn",
    "OverBtn",      "InstallPage",    "WelcomeTabSheet", "BeginImage",    "NameLabel",     "MoreIntrod",
    "LisenseTabSheet", "TopLogo1",    "LisenseTitle",    "LisenseIntrod", "Lisense",       "DirTabSheet",
    "TopLogo2",     "TitleLabel",     "TitleCapLabel",   "ContentMemo",   "TargerGroupBox", "InstallDir",
    "BrowseBtn",    "ProcessTabSheet", "StatusLabel",    "TopLogo3",      "CopyLabel",     "CopyIntrodLabel",
    "ProgressBar",  "OverTabSheet",   "OverLabel",       "TopLogo4",      "OverTitleLabel", "Run",
    "VistaHome",    "LibLable",       "OrderLabel",
};
// The assertion catches a missing or extra name but not two swapped ones. Names must stand in the
// order of ControlId, because an index into kNames is cast straight to an id.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kestu::kControlCount, "one name per control");

// Keys are the kind words of the golden table. They are looked up with at(), so a word that is not
// listed here throws and fails the test instead of adding an entry.
const std::map<std::string, ControlKind> kKinds = {
    {"Form", ControlKind::Form},         {"Panel", ControlKind::Panel},
    {"Label", ControlKind::Label},       {"Button", ControlKind::Button},
    {"PageControl", ControlKind::PageControl}, {"TabSheet", ControlKind::TabSheet},
    {"Image", ControlKind::Image},       {"Memo", ControlKind::Memo},
    {"GroupBox", ControlKind::GroupBox}, {"Edit", ControlKind::Edit},
    {"ProgressBar", ControlKind::ProgressBar}, {"CheckBox", ControlKind::CheckBox},
};

// Turns a table name into its id by position: the name at index 3, LastStepBtn, becomes the
// ControlId with value 3.
ControlId IdOf(const std::string& name) {
  for (size_t i = 0; i < kestu::kControlCount; ++i)
    if (name == kNames[i]) return static_cast<ControlId>(i);
  // ADD_FAILURE rather than a fatal check, since gtest's fatal macros return without a value and
  // cannot be used in a function that returns one. The caller goes on with Count.
  ADD_FAILURE() << "unknown control " << name;
  return ControlId::Count;
}

std::vector<std::vector<std::string>> GoldenRows(const std::string& file) { return kestu::GoldenTable(file).Rows(); }

// * matches any run of characters.
bool GlobMatch(const std::string& pattern, const std::string& text) {
  size_t star = pattern.find('*');
  // Without a star the whole text has to be equal; a matching start is not enough.
  if (star == std::string::npos) return pattern == text;
  // A text shorter than the part before the star compares unequal here, so below this line star is
  // at most text.size() and substr cannot throw.
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  std::string rest = pattern.substr(star + 1);
  // Tries the rest of the pattern on each remaining tail, up to and including the empty one, so a
  // star at the end of a pattern also matches nothing. Further stars are handled by the recursion.
  for (size_t at = star; at <= text.size(); ++at)
    if (GlobMatch(rest, text.substr(at))) return true;
  return false;
}

std::string WithMarks(std::string text) {  // CR LF -> ¶, as the table writes line breaks
  // Searching from the start each time still ends, because the mark put in holds no CR LF.
  // "a\r\nb" becomes "a¶b".
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "¶");
  return text;
}

TEST(WizardLayout, EveryControlAsTheExpectedTable) {
  auto rows = GoldenRows("window-96dpi.tsv");
  ASSERT_EQ(rows.size(), kestu::kControlCount);
  ASSERT_EQ(kestu::kWindowLayoutCount, static_cast<int>(kestu::kControlCount));
  for (const auto& f : rows) {
    // Columns are name, parent, kind, left, top, width, height, visible, line count and caption
    // pattern. The check is fatal because the indexes up to f[9] below are unchecked.
    ASSERT_EQ(f.size(), 10u) << f[0];
    SCOPED_TRACE(f[0]);
    // Found by id, so the rows of the golden file may stand in any order.
    const kestu::ControlRow* row = kestu::FindControlRow(IdOf(f[0]));
    ASSERT_NE(row, nullptr);
    // A dash means the table makes no statement about the parent, so the stored one is not
    // compared.
    if (f[1] != "-") {
      EXPECT_EQ(row->parent, IdOf(f[1]));
    }
    EXPECT_EQ(row->kind, kKinds.at(f[2]));
    // The stored pages start at the page area; the table gives where the page control's frame
    // puts that area (the running window is held to it end to end).
    const int frame = row->kind == ControlKind::TabSheet ? 4 : 0;
    // A tab sheet stored at left 0 has to stand as 4 in the table; other kinds are compared
    // unshifted.
    EXPECT_EQ(row->left + frame, std::stoi(f[3]));
    EXPECT_EQ(row->top + frame, std::stoi(f[4]));
    EXPECT_EQ(row->width, std::stoi(f[5]));
    EXPECT_EQ(row->height, std::stoi(f[6]));
    // Only the exact word yes expects the hidden flag to be clear; any other text in the column
    // expects it set.
    EXPECT_EQ((row->flags & kestu::kHidden) == 0, f[7] == "yes");
    const std::string caption = WithMarks(kestu::ToUtf8(row->caption));
    EXPECT_TRUE(GlobMatch(f[9], caption)) << caption;
    if (f[8] != "-") {
      // One line plus one for each mark, so "a¶b" gives 2 and an empty caption still counts as 1.
      // The marks are counted in the stored caption, not in the pattern, whose star may cover some
      // of them.
      size_t lines = 1;
      for (size_t at = 0; (at = caption.find("¶", at)) != std::string::npos; at += 1) ++lines;
      EXPECT_EQ(lines, static_cast<size_t>(std::stoi(f[8])));
    }
  }
}

TEST(WizardLayout, GlobMatchOfTheTable) {
  EXPECT_TRUE(GlobMatch("技术支持：木舟软件坊（*）", "技术支持：木舟软件坊（a.example）"));
  EXPECT_FALSE(GlobMatch("技术支持：木舟软件坊（*）", "技术支持：木舟软件坊（a.example"));
  // The first ¶ is followed by b, so the tail there fails and the search has to go on to the
  // second ¶ instead of stopping at the first candidate.
  EXPECT_TRUE(GlobMatch("*¶x", "a¶b¶x"));
  EXPECT_FALSE(GlobMatch("a", "ab"));
}

// Only the white memo is flagged white; the others keep the window colour.
TEST(WizardLayout, OnlyTheFolderTextIsWhite) {
  for (int i = 0; i < kestu::kWindowLayoutCount; ++i) {
    const kestu::ControlRow& row = kestu::kWindowLayout[i];
    // Compared as an equality, so a missing flag on ContentMemo fails just as an extra one
    // elsewhere does.
    EXPECT_EQ((row.flags & kestu::kWhite) != 0, row.id == ControlId::ContentMemo) << kNames[static_cast<int>(row.id)];
  }
}

// Tab moves through each parent's focusable controls in this order, the way a person meets
// them on the page: the memo or list first, then what the page asks of them; the bottom
// panel's buttons left to right. Controls not named here take no focus.
TEST(WizardLayout, TabOrderOfEveryPageAndThePanel) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"InstallForm", {"BottomPanel", "InstallPage"}},
      {"BottomPanel", {"LastStepBtn", "NextStepBtn", "CancelBtn", "OverBtn"}},
      {"WelcomeTabSheet", {"MoreIntrod"}},
      {"LisenseTabSheet", {"Lisense"}},
      {"DirTabSheet", {"ContentMemo", "TargerGroupBox"}},
      {"TargerGroupBox", {"InstallDir", "BrowseBtn"}},
      {"ProcessTabSheet", {"ProgressBar"}},
      {"OverTabSheet", {"Run", "VistaHome"}},
  };
  std::map<std::string, std::map<int, std::string>> actual;
  for (int i = 0; i < kestu::kWindowLayoutCount; ++i) {
    const kestu::ControlRow& row = kestu::kWindowLayout[i];
    if (row.tabOrder < 0) continue;
    const std::string parent = kNames[static_cast<int>(row.parent)];
    const std::string name = kNames[static_cast<int>(row.id)];
    EXPECT_TRUE(actual[parent].emplace(row.tabOrder, name).second)
        << name << " shares tab place " << row.tabOrder << " in " << parent;
  }
  std::map<std::string, std::vector<std::string>> ordered;
  for (const auto& [parent, places] : actual)
    for (const auto& place : places) ordered[parent].push_back(place.second);
  EXPECT_EQ(ordered, expected);
}

struct KeyCase {
  kestu::DialogKey key;
  const char* focused;  // "" for no control of the window
  kestu::KeyEffect effect;
};

// The page a control is on (its tab sheet), or the form for the strip's controls.
ControlId PageOf(ControlId id) {
  const kestu::ControlRow* row = kestu::FindControlRow(id);
  while (row && row->kind != ControlKind::TabSheet && row->id != ControlId::InstallForm)
    row = kestu::FindControlRow(row->parent);
  return row ? row->id : ControlId::Count;
}

// Assistive technology reads a control that shows no caption of its own by the label beside it:
// a label or the group box around it, on the same page, drawn above it or framing it.
TEST(WizardNames, EveryControlWithoutACaptionHasALabelAboveItOnItsPage) {
  const std::map<ControlId, ControlId> expected = {
      {ControlId::MoreIntrod, ControlId::NameLabel},      {ControlId::Lisense, ControlId::LibLable},
      {ControlId::ContentMemo, ControlId::TitleCapLabel}, {ControlId::InstallDir, ControlId::TargerGroupBox},
      {ControlId::ProgressBar, ControlId::StatusLabel},
  };
  for (int i = 0; i < kestu::kWindowLayoutCount; ++i) {
    const kestu::ControlRow& row = kestu::kWindowLayout[i];
    const ControlId label = kestu::NameLabelOf(row.id);
    const bool captionless =
        row.kind == ControlKind::Memo || row.kind == ControlKind::Edit || row.kind == ControlKind::ProgressBar;
    if (!captionless) {
      EXPECT_EQ(label, ControlId::Count) << kNames[static_cast<int>(row.id)] << " is named by its own caption";
      continue;
    }
    ASSERT_NE(label, ControlId::Count) << kNames[static_cast<int>(row.id)];
    EXPECT_EQ(label, expected.at(row.id)) << kNames[static_cast<int>(row.id)];
    const kestu::ControlRow& named = *kestu::FindControlRow(label);
    EXPECT_TRUE(named.kind == ControlKind::Label || named.kind == ControlKind::GroupBox);
    EXPECT_EQ(PageOf(label), PageOf(row.id)) << kNames[static_cast<int>(row.id)];
    EXPECT_TRUE(row.parent == label || named.top < row.top) << kNames[static_cast<int>(row.id)] << ": its label is above it";
  }
}

TEST(WizardKeyboard, EnterClicksOnlyTheFocusedPushButtonAndEscDoesNothing) {
  using kestu::DialogKey;
  using kestu::KeyEffect;
  // Ignore and PassOn are distinct results: Escape has to give Ignore even on CancelBtn, while
  // Other has to give PassOn wherever the focus is, also with no control focused.
  const KeyCase cases[] = {
      {DialogKey::Enter, "NextStepBtn", KeyEffect::ClickFocused},
      {DialogKey::Enter, "LastStepBtn", KeyEffect::ClickFocused},
      {DialogKey::Enter, "CancelBtn", KeyEffect::ClickFocused},
      {DialogKey::Enter, "OverBtn", KeyEffect::ClickFocused},
      {DialogKey::Enter, "BrowseBtn", KeyEffect::ClickFocused},
      {DialogKey::Enter, "Run", KeyEffect::Ignore},
      {DialogKey::Enter, "VistaHome", KeyEffect::Ignore},
      {DialogKey::Enter, "MoreIntrod", KeyEffect::Ignore},
      {DialogKey::Enter, "Lisense", KeyEffect::Ignore},
      {DialogKey::Enter, "ContentMemo", KeyEffect::Ignore},
      {DialogKey::Enter, "InstallDir", KeyEffect::Ignore},
      {DialogKey::Enter, "TargerGroupBox", KeyEffect::Ignore},
      {DialogKey::Enter, "BottomPanel", KeyEffect::Ignore},
      {DialogKey::Enter, "InstallForm", KeyEffect::Ignore},
      {DialogKey::Enter, "", KeyEffect::Ignore},
      {DialogKey::Escape, "NextStepBtn", KeyEffect::Ignore},
      {DialogKey::Escape, "CancelBtn", KeyEffect::Ignore},
      {DialogKey::Escape, "InstallDir", KeyEffect::Ignore},
      {DialogKey::Escape, "", KeyEffect::Ignore},
      {DialogKey::Other, "NextStepBtn", KeyEffect::PassOn},
      {DialogKey::Other, "InstallDir", KeyEffect::PassOn},
      {DialogKey::Other, "Run", KeyEffect::PassOn},
      {DialogKey::Other, "", KeyEffect::PassOn},
  };
  for (const KeyCase& c : cases) {
    // The empty name must not reach IdOf, which would report it as an unknown control; Count
    // stands for no focus.
    ControlId focused = *c.focused ? IdOf(c.focused) : ControlId::Count;
    EXPECT_EQ(kestu::EffectOfKey(c.key, focused), c.effect)
        << "key " << static_cast<int>(c.key) << " on " << (*c.focused ? c.focused : "(none)");
  }
}

TEST(WizardKeyboard, OnlyPushButtonsShowAsDefault) {
  for (size_t i = 0; i < kestu::kControlCount; ++i) {
    const std::string name = kNames[i];
    // These are the same five buttons that Enter clicks in the cases above, so a new push button
    // belongs in both places. The loop covers every control, so one left out here is expected not
    // to show as default.
    const bool push = name == "LastStepBtn" || name == "NextStepBtn" || name == "CancelBtn" || name == "OverBtn" ||
                      name == "BrowseBtn";
    EXPECT_EQ(kestu::ShowsAsDefault(static_cast<ControlId>(i)), push) << name;
  }
  EXPECT_FALSE(kestu::ShowsAsDefault(ControlId::Count));
}

}  // namespace
