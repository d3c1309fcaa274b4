#include "support/os/win32/Win32Services.h"

#include <vector>

#include "support/Errors.h"
#include "support/os/ShellLinkErrors.h"
#include "support/os/win32/ScopedWin.h"
#include "support/os/win32/WinText.h"

namespace kestu {
namespace {

static_assert(sizeof(OSVERSIONINFOW) == 276, "the version query passes the 276-byte structure");

// Texts such as paths that the API writes into a caller's buffer: it returns the length
// written, or the size it needs (NUL included) when the buffer is too small, or 0.
template <typename Call>
Text ReadGrowingText(Call call) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = call(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(length);
  }
}

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
HKEY ToKey(KeyHandle key) { return reinterpret_cast<HKEY>(key); }
KeyHandle FromKey(HKEY key) { return reinterpret_cast<KeyHandle>(key); }

// The predefined keys are 32-bit values sign-extended to pointer width, as winreg.h makes them.
HKEY RootKey(RegRoot root) {
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(static_cast<uint32_t>(root))));
}

struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static Handle Empty() { return nullptr; }
  static void Close(Handle memory) { ::LocalFree(memory); }
};

struct FileOpenMode {
  FileOpen how;
  DWORD access;
  DWORD disposition;
};
constexpr FileOpenMode kFileOpenModes[] = {
    {FileOpen::ReadExisting, GENERIC_READ, OPEN_EXISTING},
    {FileOpen::CreateAlways, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
    {FileOpen::CreateNew, GENERIC_READ | GENERIC_WRITE, CREATE_NEW},
};

// PROCESS_QUERY_LIMITED_INFORMATION: enough to open another user's or an elevated process's
// token for reading on Vista and later; the headers at the XP level do not define it.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// An optional text of the desktop's ShellExecute: none when null or empty, as for ShellExecuteW.
void SetOptionalText(ScopedVariant& variant, const char16_t* text) {
  if (text && *text) variant.SetText(ScopedBstr(::SysAllocString(Wide(text))));
}

// The desktop as the shell's window list knows it: its window and its automation object.
// False when the list cannot be had or holds no desktop.
bool FindShellDesktop(HWND* window, ComPtr<IDispatch>* desktop) {
  ComPtr<IShellWindows> windows;
  if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, windows.Out())))
    return false;
  ScopedVariant location;
  location.SetInt(CSIDL_DESKTOP);
  ScopedVariant root;
  LONG desktopWindow = 0;
  if (FAILED(windows->FindWindowSW(&location.Get(), &root.Get(), SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                                   reinterpret_cast<IDispatch**>(desktop->Out()))) ||
      !*desktop)
    return false;
  *window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(desktopWindow));
  return true;
}

// The automation object of the desktop's shell (IShellDispatch2), reached through the desktop's
// view: its browser gives the view, whose background object belongs to the shell's process.
// Empty when a step fails.
ComPtr<IShellDispatch2> DesktopShellDispatch() {
  HWND window = nullptr;
  ComPtr<IDispatch> desktop;
  if (!FindShellDesktop(&window, &desktop)) return {};
  ComPtr<IServiceProvider> services;
  if (FAILED(desktop->QueryInterface(IID_IServiceProvider, services.Out()))) return {};
  ComPtr<IShellBrowser> browser;
  if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.Out()))) return {};
  ComPtr<IShellView> view;
  if (FAILED(browser->QueryActiveShellView(reinterpret_cast<IShellView**>(view.Out()))) || !view) return {};
  ComPtr<IDispatch> background;
  if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.Out()))) return {};
  ComPtr<IShellFolderViewDual> folderView;
  if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.Out()))) return {};
  ComPtr<IDispatch> application;
  if (FAILED(folderView->get_Application(reinterpret_cast<IDispatch**>(application.Out()))) || !application)
    return {};
  ComPtr<IShellDispatch2> shell;
  if (FAILED(application->QueryInterface(IID_IShellDispatch2, shell.Out()))) return {};
  return shell;
}

// The shell link object through its three references. Members go in reverse order of
// declaration: the object reference first, then the link, then the persistence interface.
class Win32ShellLink final : public ShellLink {
 public:
  Win32ShellLink(ComPtr<IPersistFile> file, ComPtr<IShellLinkW> link, ComPtr<IUnknown> object)
      : file_(std::move(file)), link_(std::move(link)), object_(std::move(object)) {}

  void SetPath(const Text& target) override { link_->SetPath(Wide(target)); }
  void SetWorkingDirectory(const Text& folder) override { link_->SetWorkingDirectory(Wide(folder)); }
  void SetDescription(const Text& description) override { link_->SetDescription(Wide(description)); }
  bool Save(const Text& linkPath) override { return SUCCEEDED(file_->Save(Wide(linkPath), FALSE)); }

 private:
  ComPtr<IPersistFile> file_;
  ComPtr<IShellLinkW> link_;
  ComPtr<IUnknown> object_;
};

// The mutex stays open as long as the guard lives; the system closes it at the process's end.
class Win32InstanceGuard final : public InstanceGuard {
 public:
  explicit Win32InstanceGuard(ScopedHandle mutex) : mutex_(std::move(mutex)) {}

 private:
  ScopedHandle mutex_;
};

}  // namespace

uint32_t Win32Services::GetLastError() { return ::GetLastError(); }

OsVersion Win32Services::GetVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!::GetVersionExW(&info)) return {};
  return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

Text Win32Services::GetTempPath() {
  return ReadGrowingText([](DWORD size, wchar_t* buffer) { return ::GetTempPathW(size, buffer); });
}

Text Win32Services::GetFullPathName(const Text& path) {
  return ReadGrowingText(
      [&path](DWORD size, wchar_t* buffer) { return ::GetFullPathNameW(Wide(path), size, buffer, nullptr); });
}

Text Win32Services::GetCurrentDirectory() {
  return ReadGrowingText([](DWORD size, wchar_t* buffer) { return ::GetCurrentDirectoryW(size, buffer); });
}

bool Win32Services::SetCurrentDirectory(const Text& path) { return ::SetCurrentDirectoryW(Wide(path)); }

Text Win32Services::SystemErrorText(uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const ScopedWin<LocalMemoryTraits> owner(message);
  Text text = FromWide(message, length);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  return text;
}

InstanceGuardResult Win32Services::TakeInstanceGuard(const Text& name) {
  ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, Wide(name)));
  const DWORD error = ::GetLastError();
  InstanceGuardResult result;
  if (mutex.Valid() && error != ERROR_ALREADY_EXISTS) {
    result.outcome = InstanceGuardResult::Outcome::Taken;
    result.guard = std::make_unique<Win32InstanceGuard>(std::move(mutex));
    return result;
  }
  // A mutex of another user's process cannot be opened with the default access: that too is a holder.
  const bool heldElsewhere = error == ERROR_ALREADY_EXISTS || (!mutex.Valid() && error == ERROR_ACCESS_DENIED);
  mutex.Reset(nullptr);
  result.outcome = heldElsewhere ? InstanceGuardResult::Outcome::HeldElsewhere : InstanceGuardResult::Outcome::Failed;
  result.error = error;
  ::SetLastError(error);
  return result;
}

Text Win32Services::GetSpecialFolderPath(int csidl) {
  LPITEMIDLIST found = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, csidl, &found))) return {};
  const ScopedIdList idList(found);
  wchar_t path[MAX_PATH + 1] = {};
  if (!::SHGetPathFromIDListW(idList.Get(), path)) return {};
  return FromWide(path);
}

uint32_t Win32Services::GetFileAttributes(const Text& path) { return ::GetFileAttributesW(Wide(path)); }

bool Win32Services::SetFileAttributes(const Text& path, uint32_t attributes) {
  return ::SetFileAttributesW(Wide(path), attributes);
}

uint32_t Win32Services::FindFirstFileAttributes(const Text& path) {
  WIN32_FIND_DATAW found;
  const ScopedFind search(::FindFirstFileW(Wide(path), &found));
  if (!search.Valid()) return kInvalidFileAttributes;
  return found.dwFileAttributes;
}

bool Win32Services::CreateDirectory(const Text& path) { return ::CreateDirectoryW(Wide(path), nullptr); }

bool Win32Services::RemoveDirectory(const Text& path) { return ::RemoveDirectoryW(Wide(path)); }

bool Win32Services::DeleteFile(const Text& path) { return ::DeleteFileW(Wide(path)); }

bool Win32Services::MoveFile(const Text& from, const Text& to) {
  return ::MoveFileExW(Wide(from), Wide(to), MOVEFILE_WRITE_THROUGH);
}

FileHandle Win32Services::CreateFile(const Text& path, FileOpen how) {
  for (const FileOpenMode& mode : kFileOpenModes) {
    if (mode.how != how) continue;
    const HANDLE file = ::CreateFileW(Wide(path), mode.access, 0, nullptr, mode.disposition, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    return reinterpret_cast<FileHandle>(file);
  }
  ::SetLastError(ERROR_INVALID_PARAMETER);
  return kInvalidFile;
}

bool Win32Services::ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) {
  DWORD done = 0;
  const bool ok = ::ReadFile(ToHandle(file), buffer, size, &done, nullptr);
  if (read) *read = done;
  return ok;
}

bool Win32Services::WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) {
  DWORD done = 0;
  const bool ok = ::WriteFile(ToHandle(file), data, size, &done, nullptr);
  if (written) *written = done;
  return ok;
}

bool Win32Services::SetFilePointer(FileHandle file, int64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return ::SetFilePointerEx(ToHandle(file), distance, nullptr, FILE_BEGIN);
}

bool Win32Services::CloseHandle(FileHandle file) { return ::CloseHandle(ToHandle(file)); }

uint32_t Win32Services::GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                                const char16_t* defaultValue, char16_t* buffer, uint32_t size,
                                                const Text& file) {
  return ::GetPrivateProfileStringW(Wide(section), Wide(key), Wide(defaultValue), WideBuffer(buffer), size,
                                    Wide(file));
}

bool Win32Services::WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                              const Text& file) {
  return ::WritePrivateProfileStringW(Wide(section), Wide(key), Wide(value), Wide(file));
}

uint32_t Win32Services::RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) {
  HKEY opened = nullptr;
  const LSTATUS status = registry_.createKey(RootKey(root), Wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &opened, nullptr);
  *key = FromKey(opened);
  return static_cast<uint32_t>(status);
}

uint32_t Win32Services::RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) {
  HKEY opened = nullptr;
  const LSTATUS status = registry_.openKey(RootKey(root), Wide(path), 0, KEY_ALL_ACCESS, &opened);
  *key = FromKey(opened);
  return static_cast<uint32_t>(status);
}

uint32_t Win32Services::RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data,
                                      uint32_t* size) {
  // DWORD and uint32_t are different types of one size: go through locals.
  DWORD valueType = type ? *type : 0;
  DWORD valueSize = size ? *size : 0;
  const LSTATUS status = registry_.queryValue(ToKey(key), Wide(name), nullptr, type ? &valueType : nullptr, data,
                                            size ? &valueSize : nullptr);
  if (type) *type = valueType;
  if (size) *size = valueSize;
  return static_cast<uint32_t>(status);
}

uint32_t Win32Services::RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data,
                                    uint32_t size) {
  return static_cast<uint32_t>(registry_.setValue(ToKey(key), Wide(name), 0, type, data, size));
}

uint32_t Win32Services::RegCloseKey(KeyHandle key) { return static_cast<uint32_t>(registry_.closeKey(ToKey(key))); }

bool Win32Services::FindModuleResource(const Text& type, const Text& name, const uint8_t** data, uint32_t* size) {
  const HRSRC found = ::FindResourceW(nullptr, Wide(name), Wide(type));
  if (!found) return false;
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  if (!loaded) return false;
  *data = static_cast<const uint8_t*>(::LockResource(loaded));
  *size = ::SizeofResource(nullptr, found);
  return *data != nullptr;
}

std::unique_ptr<ShellLink> Win32Services::CreateShellLink() {
  ComPtr<IUnknown> object;
  const HRESULT created = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                             IID_IUnknown, object.Out());
  if (FAILED(created)) {
    Text reason = SystemErrorText(static_cast<uint32_t>(created));
    if (reason.empty()) reason = FromWide(L"OLE error ") + HexCode(static_cast<uint32_t>(created));
    throw ShellLinkNotCreated(reason);
  }
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(object->QueryInterface(IID_IShellLinkW, link.Out())) ||
      FAILED(object->QueryInterface(IID_IPersistFile, file.Out()))) {
    throw ShellLinkInterfaceMissing();
  }
  return std::make_unique<Win32ShellLink>(std::move(file), std::move(link), std::move(object));
}

intptr_t Win32Services::ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file,
                                     const char16_t* parameters, const char16_t* directory, int showCommand) {
  const HINSTANCE result = ::ShellExecuteW(reinterpret_cast<HWND>(owner), Wide(verb), Wide(file), Wide(parameters),
                                           Wide(directory), showCommand);
  return reinterpret_cast<intptr_t>(result);
}

std::optional<ElevationType> Win32Services::GetProcessElevationType() {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return std::nullopt;
  const ScopedHandle token(opened);
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.Get(), ::TokenElevationType, &type, sizeof type, &size)) return std::nullopt;
  return static_cast<ElevationType>(type);
}

DesktopShell Win32Services::FindDesktopShell() {
  HWND shellWindow = nullptr;
  ComPtr<IDispatch> desktop;
  if (!FindShellDesktop(&shellWindow, &desktop)) return DesktopShell::Absent;
  DWORD processId = 0;
  ::GetWindowThreadProcessId(shellWindow, &processId);
  const ScopedHandle process(::OpenProcess(kQueryLimitedInformation, FALSE, processId));
  if (!process.Valid()) return DesktopShell::ElevationUnknown;
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(process.Get(), TOKEN_QUERY, &opened)) return DesktopShell::ElevationUnknown;
  const ScopedHandle token(opened);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.Get(), ::TokenElevation, &elevation, sizeof elevation, &size))
    return DesktopShell::ElevationUnknown;
  return elevation.TokenIsElevated ? DesktopShell::Elevated : DesktopShell::NotElevated;
}

DesktopStart Win32Services::ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file,
                                                      const char16_t* parameters, const char16_t* directory,
                                                      int showCommand) {
  const ComPtr<IShellDispatch2> shell = DesktopShellDispatch();
  if (!shell) return DesktopStart::NotHandedOver;
  const ScopedBstr path(::SysAllocString(Wide(file)));
  if (!path.Valid()) return DesktopStart::NotHandedOver;
  ScopedVariant arguments, folder, operation, show;
  SetOptionalText(arguments, parameters);
  SetOptionalText(folder, directory);
  SetOptionalText(operation, verb);
  show.SetInt(showCommand);
  // The shell's process may take the foreground for the program it starts.
  ::CoAllowSetForegroundWindow(shell.Get(), nullptr);
  // The point of no return: from here on the shell has the request. (The method is declared
  // under shellapi.h's ShellExecute macro, which names it ShellExecuteW.)
  const HRESULT started = shell->ShellExecuteW(path.Get(), arguments.Get(), folder.Get(), operation.Get(), show.Get());
  return SUCCEEDED(started) ? DesktopStart::Started : DesktopStart::FailedAfterHandOver;
}

int Win32Services::MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) {
  return ::MessageBoxW(reinterpret_cast<HWND>(owner), Wide(text), Wide(caption), type);
}

}  // namespace kestu
