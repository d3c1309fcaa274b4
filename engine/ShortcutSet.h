// The 13 shell links of the product: one on the all-users desktop, twelve in the all-users
// Start-menu programs folder (the product group, then its utilities subgroup).
#pragma once

#include <array>

#include "support/ShellLinkWriter.h"
#include "support/Text.h"

namespace kestu {

struct ShortcutRow {
  LinkLocation location;
  TextView group;          // relative to the location folder; made when missing (programs only)
  TextView linkName;       // relative to the location folder, group folders included
  TextView targetSuffix;   // appended to the install folder
  TextView workingSuffix;  // appended to the install folder
  TextView description;
};

inline constexpr TextView kMainDescription =
    u"启动青柚百宝主程序，可以完成系统检测，系统优化，安全优化，系统美化，系统清理，系统维护等功能，"
    u"并提供了浏览器管理，任务管理器，启动项管理，文件分割等多个实用工具。";

// Creation order matters: the group 青柚百宝 is made (row 2) before 青柚百宝\实用工具 (row 6),
// since a group folder is made one level at a time.
inline constexpr std::array<ShortcutRow, 13> Shortcuts = {{
    {kLinkDesktop, u"", u"青柚百宝.lnk", u"\\Kestu.exe", u"", kMainDescription},
    {kLinkPrograms, u"青柚百宝", u"青柚百宝\\青柚百宝.lnk", u"\\Kestu.exe", u"", kMainDescription},
    {kLinkPrograms, u"青柚百宝", u"青柚百宝\\在线升级.lnk", u"\\Update\\KestuUpdate.exe", u"\\Update",
     u"在线升级，快速将软件升级到最新版本。"},
    {kLinkPrograms, u"青柚百宝", u"青柚百宝\\更新记录.lnk", u"\\whatsnew.txt", u"", u"记录青柚百宝的更新历史。"},
    {kLinkPrograms, u"青柚百宝", u"青柚百宝\\卸载青柚百宝.lnk", u"\\Uninstall.exe", u"", u"卸载程序"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\任务管理器.lnk", u"\\KestuTaskMgr.exe", u"",
     u"任务管理器，轻松管理系统进程，驱动，后台服务等。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\Internet Explorer管理器.lnk", u"\\IEManager.exe",
     u"", u"Internet Explorer管理器，管理IE的各项设置。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\启动管理.lnk", u"\\KestuStartRun.exe", u"",
     u"启动管理，掌握随系统开机启动的程序。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\注册表清理工具.lnk", u"\\KestuRegClean.exe", u"",
     u"清理各种常见的注册表垃圾信息。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\垃圾文件清理.lnk", u"\\KestuClean.exe", u"",
     u"清理系统垃圾文件，节省硬盘空间。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\服务管理器.lnk", u"\\ServicesManager.exe", u"",
     u"管理系统后台服务。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\快捷命令管理工具.lnk", u"\\KestuShortCut.exe", u"",
     u"管理系统内的各项快捷命令，可通过快捷键迅速启动程序。"},
    {kLinkPrograms, u"青柚百宝\\实用工具", u"青柚百宝\\实用工具\\文件分割器.lnk", u"\\KestuSplitter.exe", u"",
     u"文件分割器，快速将大文件切割成多个小文件。"},
}};

// Writes the 13 links for the installation in `installDir`, in row order. A group folder that
// cannot be made raises EInOutError; the links made before it stay.
void CreateShortcutSet(ShellLinkWriter& links, const Text& installDir);

}  // namespace kestu
