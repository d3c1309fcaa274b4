// Product registration: the install folder for the next setup, the application path of
// Kestu.exe, first-use texts of the two history values, and the uninstall entry.
#pragma once

#include <array>

#include "engine/CarryOver.h"
#include "support/Publisher.h"
#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

inline constexpr TextView kProductKey = u"SOFTWARE\\Kestu";
// The install folder, which the next setup proposes.
inline constexpr TextView kInstallDirValue = u"Install_Dir";
inline constexpr TextView kAppPathKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe";
inline constexpr TextView kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu";

enum class RegWrite {
  String,            // REG_SZ
  ExpandString,      // REG_EXPAND_SZ, stored as passed
  StringWhenAbsent,  // REG_SZ, only when no text value of that name exists (the test creates the key)
};

enum class RegData {
  Fixed,              // `text` as it stands
  InstallFolderPlus,  // the install folder followed by `text`
};

struct RegistrationRow {
  TextView key;  // under HKEY_LOCAL_MACHINE, created when missing
  TextView name;  // empty: the key's default value
  RegWrite write;
  RegData data;
  TextView text;
};

// The writes, in order.
inline constexpr std::array<RegistrationRow, 15> RegistrationRows = {{
    {kProductKey, kInstallDirValue, RegWrite::String, RegData::InstallFolderPlus, u""},
    {kAppPathKey, u"", RegWrite::String, RegData::InstallFolderPlus, u"\\Kestu.exe"},
    {kAppPathKey, u"Path", RegWrite::String, RegData::InstallFolderPlus, u""},
    {kSettingsKey, u"LastTime", RegWrite::StringWhenAbsent, RegData::Fixed, u"这是您第一次使用"},
    {kSettingsKey, u"LastUpdate", RegWrite::StringWhenAbsent, RegData::Fixed, u"您还没有升级"},
    {kUninstallKey, u"Comments", RegWrite::String, RegData::Fixed, u"青柚百宝（Kestu）是一款系统辅助优化类工具。"},
    {kUninstallKey, u"Contact", RegWrite::String, RegData::Fixed, u"" KESTU_CONTACT},
    {kUninstallKey, u"DisplayIcon", RegWrite::String, RegData::InstallFolderPlus, u"\\Kestu.exe"},
    {kUninstallKey, u"DisplayName", RegWrite::String, RegData::Fixed, u"青柚百宝"},
    {kUninstallKey, u"Readme", RegWrite::ExpandString, RegData::InstallFolderPlus, u"\\Lisense.txt"},
    {kUninstallKey, u"UninstallString", RegWrite::String, RegData::InstallFolderPlus, u"\\Uninstall.exe"},
    {kUninstallKey, u"Publisher", RegWrite::String, RegData::Fixed, u"" KESTU_PUBLISHER_NAME},
    {kUninstallKey, u"URLInfoAbout", RegWrite::String, RegData::Fixed, u"" KESTU_HOME_PAGE},
    {kUninstallKey, u"HelpLink", RegWrite::String, RegData::Fixed, u"" KESTU_FORUM},
    {kUninstallKey, u"URLUpdateInfo", RegWrite::String, RegData::Fixed, u"" KESTU_HOME_PAGE},
}};

// Writes RegistrationRows for the installation in `installDir`. A key that cannot be opened
// passes silently; a refused write raises ERegistryException.
void RegisterProduct(WindowsServices& os, const Text& installDir);

}  // namespace kestu
