// kestu-startup-probe: how long a Windows program takes from its process start to its first
// window painted, for the start-up benchmark (tools/kestu-startup-bench.sh).
//
//   kestu-startup-probe PROGRAM.exe
//
// Starts PROGRAM, then watches the window system: the first page is painted when a visible
// top-level window of the process stands with no part of it or of its visible children left to
// paint, and the program's thread then answers a message (so the paint that validated the last
// part has run to its end). Prints "FIRST-PAGE <milliseconds>", ends the program and exits 0;
// exit 1 when no window is painted within 60 s.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window) || !(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION)) return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK FindUnpainted(HWND child, LPARAM context) {
  if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
    *reinterpret_cast<bool*>(context) = true;
    return FALSE;
  }
  return TRUE;
}

bool Painted(HWND window) {
  if (!IsWindowVisible(window) || GetUpdateRect(window, nullptr, FALSE)) return false;
  bool unpainted = false;
  EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
  return !unpainted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: kestu-startup-probe PROGRAM.exe\n");
    return 2;
  }
  GetDesktopWindow();  // the session's desktop is up before the clock starts
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fwprintf(stderr, L"kestu-startup-probe: cannot start %ls (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const ULONGLONG deadline = GetTickCount64() + 60000;
  bool painted = false;
  while (!painted && GetTickCount64() < deadline && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    Search search{process.dwProcessId, nullptr};
    EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found && Painted(search.found)) {
      DWORD_PTR ignored = 0;
      SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
      painted = Painted(search.found);
    }
    if (!painted) Sleep(1);
  }
  QueryPerformanceCounter(&now);
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!painted) {
    std::fwprintf(stderr, L"kestu-startup-probe: no window of %ls was painted\n", argv[1]);
    return 1;
  }
  std::wprintf(L"FIRST-PAGE %.1f\n", (now.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart);
  return 0;
}
