#include "wizard/WindowLayout.h"

namespace kestu {

// The welcome and license texts are filled in with the wizard window.
const char16_t kWelcomeText[] = u"";
const char16_t kLicenseText[] = u"";

const char16_t kFolderText[] =
    u"安装程序将安装【青柚百宝Win7版】到下面的文件夹。要安装到不同的文件夹，请单\r\n"
    u"击【浏览】并选择其它的文件夹。\r\n"
    u"\r\n"
    u"单击下一步继续。";

}  // namespace kestu
