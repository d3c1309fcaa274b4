// kestu-recorder: stands in for the web browser (and any other program the tests register it
// for) in a Wine prefix. It appends its command line, without its own name, as one UTF-8 line to
// a log: the file named by KESTU_RECORDER_LOG, or recorder.log next to itself. The tests read the
// log to see which addresses setup.exe asked the shell to open.
#include <windows.h>

#include <string>

namespace {

// The command line after the program's own name (quoted or not) and the blanks after it.
std::wstring Arguments(const wchar_t* commandLine) {
  const wchar_t* p = commandLine;
  if (*p == L'"') {
    for (++p; *p && *p != L'"'; ++p) {}
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

std::wstring LogPath() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"KESTU_RECORDER_LOG", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return path;
  n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"recorder.log";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring line = Arguments(GetCommandLineW()) + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);

  // Appending with FILE_APPEND_DATA keeps each line whole when several recorders run at once.
  HANDLE log = CreateFileW(LogPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(log, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(log);
  return ok && written == bytes.size() ? 0 : 1;
}
