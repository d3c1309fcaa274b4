#include "wizard/WindowLayout.h"

#include "support/Publisher.h"
#include "support/Version.h"

namespace kestu {

const char16_t kWindowCaption[] = u"青柚百宝Win7版V" KESTU_VERSION u" 安装程序";

using K = ControlKind;
using C = ControlId;

// clang-format off
const ControlRow kWindowLayout[] = {
  // id                  kind            parent              align          l    t    w    h    caption                                          font flags                                         tab picture
  {C::InstallForm,      K::Form,        C::InstallForm,     Align::None,     0,   0, 494, 320, kWindowCaption,                                  11, 0,                                              -1, Picture::None},
  {C::BottomPanel,      K::Panel,       C::InstallForm,     Align::Bottom,   0, 279, 494,  41, u"",                                             11, 0,                                               0, Picture::None},
  {C::SupportLabel,     K::Label,       C::BottomPanel,     Align::None,     3,   2, 215,  13, u"技术支持：" KESTU_PUBLISHER_NAME "（" KESTU_PUBLISHER_WEB "）", 11, kDisabled | kGreyText, -1, Picture::None},
  {C::OrderLabel,       K::Label,       C::BottomPanel,     Align::None,     9,  23, 108,  13, u"当前第1步，共5步。",                             11, kDisabled | kGreyText,                          -1, Picture::None},
  {C::LastStepBtn,      K::Button,      C::BottomPanel,     Align::None,   229,  10,  75,  25, u"上一步",                                       11, kHidden,                                         0, Picture::None},
  {C::NextStepBtn,      K::Button,      C::BottomPanel,     Align::None,   313,  10,  75,  25, u"下一步",                                       11, 0,                                               1, Picture::None},
  {C::CancelBtn,        K::Button,      C::BottomPanel,     Align::None,   395,  10,  75,  25, u"取消",                                         11, 0,                                               2, Picture::None},
  {C::OverBtn,          K::Button,      C::BottomPanel,     Align::None,   313,  10,  75,  25, u"完成",                                         11, kHidden,                                         3, Picture::None},
  {C::InstallPage,      K::PageControl, C::InstallForm,     Align::Client,   0,   0, 494, 279, u"",                                             11, 0,                                               1, Picture::None},
  // Page 1: welcome.
  {C::WelcomeTabSheet,  K::TabSheet,    C::InstallPage,     Align::None,     0,   0, 486, 269, u"欢迎页面",                                     11, 0,                                              -1, Picture::None},
  {C::BeginImage,       K::Image,       C::WelcomeTabSheet, Align::Left,     0,   0, 160, 269, u"",                                             11, 0,                                              -1, Picture::Welcome},
  {C::NameLabel,        K::Label,       C::WelcomeTabSheet, Align::None,   166,   2, 302,  23, u"欢迎使用 青柚百宝Win7 安装向导",                 19, kBold,                                          -1, Picture::None},
  {C::MoreIntrod,       K::Memo,        C::WelcomeTabSheet, Align::None,   161,  32, 326, 241, kWelcomeText,                                    11, kReadOnly | kNoBorder | kWordWrap,               0, Picture::None},
  // Page 2: license.
  {C::LisenseTabSheet,  K::TabSheet,    C::InstallPage,     Align::None,     0,   0, 486, 269, u"安装协议",                                     11, 0,                                              -1, Picture::None},
  {C::TopLogo1,         K::Image,       C::LisenseTabSheet, Align::Top,      0,   0, 486,  63, u"",                                             11, kTransparent,                                   -1, Picture::Header},
  {C::LisenseTitle,     K::Label,       C::LisenseTabSheet, Align::None,    16,   8,  64,  16, u"许可协议",                                     13, kBold,                                          -1, Picture::None},
  {C::LisenseIntrod,    K::Label,       C::LisenseTabSheet, Align::None,    46,  30, 168,  13, u"继续安装前请阅读下列重要信息",                 11, 0,                                              -1, Picture::None},
  {C::LibLable,         K::Label,       C::LisenseTabSheet, Align::None,    16,  70, 336,  13, u"请仔细阅读下列许可协议。您在安装前必须同意这些协议条款。", 11, 0,                              -1, Picture::None},
  {C::Lisense,          K::Memo,        C::LisenseTabSheet, Align::None,    16,  89, 450, 169, kLicenseText,                                    11, kReadOnly | kWordWrap | kVScroll,                0, Picture::None},
  // Page 3: folder.
  {C::DirTabSheet,      K::TabSheet,    C::InstallPage,     Align::None,     0,   0, 486, 269, u"选择目录",                                     11, 0,                                              -1, Picture::None},
  {C::TopLogo2,         K::Image,       C::DirTabSheet,     Align::Top,      0,   0, 486,  63, u"",                                             11, kTransparent,                                   -1, Picture::None},
  {C::TitleLabel,       K::Label,       C::DirTabSheet,     Align::None,    16,   8, 112,  16, u"选择安装路径：",                               13, kBold,                                          -1, Picture::None},
  {C::TitleCapLabel,    K::Label,       C::DirTabSheet,     Align::None,    46,  30, 180,  13, u"选择【青柚百宝】的安装文件夹。",               11, 0,                                              -1, Picture::None},
  {C::ContentMemo,      K::Memo,        C::DirTabSheet,     Align::None,     3,  64, 457,  57, kFolderText,                                     11, kReadOnly | kNoBorder | kWordWrap | kWhite,      0, Picture::None},
  {C::TargerGroupBox,   K::GroupBox,    C::DirTabSheet,     Align::None,    17, 152, 449,  65, u"目标文件夹",                                   11, 0,                                               1, Picture::None},
  {C::InstallDir,       K::Edit,        C::TargerGroupBox,  Align::None,    10,  27, 383,  21, u"",                                             11, 0,                                               0, Picture::None},
  {C::BrowseBtn,        K::Button,      C::TargerGroupBox,  Align::None,   399,  25,  47,  25, u"浏览",                                         11, 0,                                               1, Picture::None},
  // Page 4: copy.
  {C::ProcessTabSheet,  K::TabSheet,    C::InstallPage,     Align::None,     0,   0, 486, 269, u"复制文件",                                     11, 0,                                              -1, Picture::None},
  {C::StatusLabel,      K::Label,       C::ProcessTabSheet, Align::None,    40,  88,  24,  13, u"正在",                                         11, 0,                                              -1, Picture::None},
  {C::TopLogo3,         K::Image,       C::ProcessTabSheet, Align::Top,      0,   0, 486,  63, u"",                                             11, kTransparent,                                   -1, Picture::None},
  {C::CopyLabel,        K::Label,       C::ProcessTabSheet, Align::None,    16,   8,  64,  16, u"正在复制",                                     13, kBold,                                          -1, Picture::None},
  {C::CopyIntrodLabel,  K::Label,       C::ProcessTabSheet, Align::None,    46,  30, 204,  13, u"正在复制文件到选择的文件夹，请稍候",           11, 0,                                              -1, Picture::None},
  {C::ProgressBar,      K::ProgressBar, C::ProcessTabSheet, Align::None,    40, 116, 393,  25, u"",                                             11, 0,                                               0, Picture::None},
  // Page 5: finish.
  {C::OverTabSheet,     K::TabSheet,    C::InstallPage,     Align::None,     0,   0, 486, 269, u"完成",                                         11, 0,                                              -1, Picture::None},
  {C::OverLabel,        K::Label,       C::OverTabSheet,    Align::None,    96, 120, 288,  13, u"恭喜您！安装已完成，单击完成按钮退出该安装程序。", 11, 0,                                          -1, Picture::None},
  {C::TopLogo4,         K::Image,       C::OverTabSheet,    Align::Top,      0,   0, 486,  63, u"",                                             11, kTransparent,                                   -1, Picture::None},
  {C::OverTitleLabel,   K::Label,       C::OverTabSheet,    Align::None,    16,   8,  64,  16, u"安装完成",                                     13, kBold,                                          -1, Picture::None},
  {C::Run,              K::CheckBox,    C::OverTabSheet,    Align::None,    97, 155, 152,  17, u"立即运行青柚百宝Win7版",                       11, kChecked,                                        0, Picture::None},
  {C::VistaHome,        K::CheckBox,    C::OverTabSheet,    Align::None,    96, 184, 177,  17, u"访问官方网站，获取最新资讯",                   11, kChecked,                                        1, Picture::None},
};
// clang-format on

const int kWindowLayoutCount = static_cast<int>(sizeof(kWindowLayout) / sizeof(kWindowLayout[0]));

const ControlRow* FindControlRow(ControlId id) {
  for (int i = 0; i < kWindowLayoutCount; ++i)
    if (kWindowLayout[i].id == id) return &kWindowLayout[i];
  return nullptr;
}

ControlId NameLabelOf(ControlId control) {
  struct Naming {
    ControlId control, label;
  };
  // Each names the label just above it on its page; the folder box is framed by its group box.
  static constexpr Naming kNamings[] = {
      {C::MoreIntrod, C::NameLabel},     {C::Lisense, C::LibLable},          {C::ContentMemo, C::TitleCapLabel},
      {C::InstallDir, C::TargerGroupBox}, {C::ProgressBar, C::StatusLabel},
  };
  for (const Naming& naming : kNamings)
    if (naming.control == control) return naming.label;
  return C::Count;
}

bool ShowsAsDefault(ControlId focused) {
  const ControlRow* row = FindControlRow(focused);
  return row && row->kind == ControlKind::Button;
}

KeyEffect EffectOfKey(DialogKey key, ControlId focused) {
  switch (key) {
    case DialogKey::Enter:
      return ShowsAsDefault(focused) ? KeyEffect::ClickFocused : KeyEffect::Ignore;
    case DialogKey::Escape:
      return KeyEffect::Ignore;
    case DialogKey::Other:
      break;
  }
  return KeyEffect::PassOn;
}

}  // namespace kestu
