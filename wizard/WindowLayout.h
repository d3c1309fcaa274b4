// The wizard window's stored description: one row per control, in creation order (parents
// before children, each page's controls back to front). The Win32 window is built by walking
// this table and WindowModel takes its initial state from it.
#pragma once

#include <cstdint>

#include "wizard/WindowModel.h"

namespace kestu {

enum class ControlKind { Form, Panel, Label, Button, PageControl, TabSheet, Image, Memo, GroupBox, Edit, ProgressBar, CheckBox };

enum class Align { None, Top, Bottom, Left, Client };

enum ControlFlags : uint32_t {
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kBold = 1u << 2,
  kReadOnly = 1u << 3,
  kNoBorder = 1u << 4,
  kWordWrap = 1u << 5,
  kVScroll = 1u << 6,
  kWhite = 1u << 7,        // white background (else: window colour for memos, button face elsewhere)
  kTransparent = 1u << 8,  // pictures: transparent
  kChecked = 1u << 9,
  kGreyText = 1u << 10,    // disabled labels draw greyed text
};

struct ControlRow {
  ControlId id;
  ControlKind kind;
  ControlId parent;
  Align align;
  int left, top, width, height;  // at 96 DPI, in the parent's client area
  const char16_t* caption;       // caption or text; memos: the whole text, lines joined by CR LF
  int fontHeight;                // pixels at 96 DPI (Tahoma); 11 = the window's font
  uint32_t flags;
  int tabOrder;                  // within the parent; -1 when the control takes no focus
  Picture picture;
};

extern const ControlRow kWindowLayout[];
extern const int kWindowLayoutCount;

// The window's own properties.
extern const char16_t kWindowCaption[];
constexpr int kWindowClientWidth = 494;
constexpr int kWindowClientHeight = 320;
constexpr int kPagesPerWizard = 5;

// The three memo texts (lines joined by CR LF).
extern const char16_t kWelcomeText[];
extern const char16_t kLicenseText[];
extern const char16_t kFolderText[];

const ControlRow* FindControlRow(ControlId id);

// The label a person reads beside a control that shows no caption of its own (the memos, the
// edit box, the progress bar): assistive technology names the control after that label's text.
// Buttons and check boxes are named after their own captions. ControlId::Count for the others.
ControlId NameLabelOf(ControlId control);

// The keyboard as in a dialog whose stored description marks no default and no cancel button:
// Enter clicks the push button that has the focus and nothing else, Esc does nothing, every
// other key goes on to the focused control and the tab navigation.
enum class DialogKey { Enter, Escape, Other };
enum class KeyEffect { PassOn, ClickFocused, Ignore };
KeyEffect EffectOfKey(DialogKey key, ControlId focused);

// The focused push button is drawn as the default one, as the dialog manager does.
bool ShowsAsDefault(ControlId focused);

}  // namespace kestu
