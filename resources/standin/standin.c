/* Stand-in for the programs of 青柚百宝 in the sample payload. It tells which tool was started,
   known by its own file name, and exits. The DLL entries of the payload are padded copies of
   this program: the setup program only places them, nothing loads them.

   When the environment variable KESTU_STANDIN_LOG names a file, the program appends one line
   "<file name>\t<tool name>" (UTF-8) to it instead of showing its box, so that tests which start
   the installed product see which program ran without a window to close. */
#include <windows.h>

struct Tool {
  const wchar_t* file;
  const wchar_t* name;
};

static const struct Tool kTools[] = {
    {L"Kestu.exe", L"青柚百宝主程序"},
    {L"BugReport.exe", L"错误报告"},
    {L"KestuCmd.exe", L"命令行工具"},
    {L"KestuTaskMgr.exe", L"任务管理器"},
    {L"KestuClean.exe", L"垃圾文件清理"},
    {L"KestuShortCut.exe", L"快捷命令管理工具"},
    {L"KestuRegClean.exe", L"注册表清理工具"},
    {L"KestuSplitter.exe", L"文件分割器"},
    {L"IEManager.exe", L"Internet Explorer管理器"},
    {L"KestuStartRun.exe", L"启动管理"},
    {L"ServicesManager.exe", L"服务管理器"},
    {L"KestuUpdate.exe", L"在线升级"},
    {L"Uninstall.exe", L"卸载青柚百宝"},
};

static const wchar_t* FileNameOf(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at; ++at)
    if (*at == L'\\' || *at == L'/') name = at + 1;
  return name;
}

static const wchar_t* ToolName(const wchar_t* file) {
  for (size_t i = 0; i < sizeof kTools / sizeof kTools[0]; ++i)
    if (lstrcmpiW(kTools[i].file, file) == 0) return kTools[i].name;
  return L"未知工具";
}

static BOOL AppendToLog(const wchar_t* logPath, const wchar_t* line) {
  char utf8[1024];
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
  if (size <= 1) return FALSE;
  HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (log == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  BOOL ok = WriteFile(log, utf8, (DWORD)(size - 1), &written, NULL);
  CloseHandle(log);
  return ok;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;

  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(NULL, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) lstrcpyW(path, L"?");
  const wchar_t* file = FileNameOf(path);
  const wchar_t* tool = ToolName(file);

  wchar_t logPath[MAX_PATH * 4];
  DWORD logLength = GetEnvironmentVariableW(L"KESTU_STANDIN_LOG", logPath, sizeof logPath / sizeof logPath[0]);
  if (logLength > 0 && logLength < sizeof logPath / sizeof logPath[0]) {
    wchar_t line[MAX_PATH * 4 + 64];
    wsprintfW(line, L"%s\t%s\r\n", file, tool);
    return AppendToLog(logPath, line) ? 0 : 1;
  }

  wchar_t text[MAX_PATH * 4 + 256];
  wsprintfW(text, L"已启动：%s（%s）\n\n这是示例安装包中的替代程序，正式版本中这里是青柚百宝的%s。", tool, file, tool);
  MessageBoxW(NULL, text, L"青柚百宝", MB_OK | MB_ICONINFORMATION);
  return 0;
}
