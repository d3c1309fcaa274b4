// The Win32 adapter's own duties, checked against the API itself (Windows test program only):
// buffers that grow, texts without line breaks, the predefined registry keys, the module's
// resources and the shell link object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Errors.h"
#include "support/os/win32/OleApartment.h"
#include "support/os/win32/ScopedWin.h"
#include "support/os/win32/Win32Services.h"
#include "support/os/win32/WinText.h"
// After the Windows headers, whose A/W macros WinApi.h drops.
#include "support/Reg.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

class Win32ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = TestMachine::Create(); }
  WindowsServices& Os() { return machine_->Os(); }

  std::unique_ptr<TestMachine> machine_;
};

bool IsFolder(WindowsServices& os, const Text& path) {
  const uint32_t attributes = os.GetFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory);
}

TEST_F(Win32ServicesTest, SystemIsTheSixSeriesWithTheChineseCodePage) {
  EXPECT_EQ(6u, Os().GetVersion().major);
  // The profile tests compare ANSI bytes of code page 936, as a Chinese Windows writes them.
  EXPECT_EQ(936u, ::GetACP());
}

TEST_F(Win32ServicesTest, PathTextsComeBackWhole) {
  const Text temp = Os().GetTempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(u'\\', temp.back());
  EXPECT_TRUE(IsFolder(Os(), temp));

  // Longer than MAX_PATH: the adapter asks again with the size the system wants.
  Text deep = machine_->Scratch();
  while (deep.size() <= 300) deep += u"\\一二三四五六七八九十";
  EXPECT_EQ(deep, Os().GetFullPathName(deep + u"\\.\\x\\.."));

  const Text folder = machine_->Scratch();
  const Text before = Os().GetCurrentDirectory();
  ASSERT_TRUE(Os().SetCurrentDirectory(folder));
  EXPECT_EQ(folder, Os().GetCurrentDirectory());
  EXPECT_EQ(folder + u"\\Kestu", Os().GetFullPathName(u"Kestu"));
  EXPECT_TRUE(Os().SetCurrentDirectory(before));
}

TEST_F(Win32ServicesTest, SystemErrorTextsEndWithoutALineBreak) {
  for (uint32_t code : {kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorSharingViolation}) {
    SCOPED_TRACE(code);
    const Text text = Os().SystemErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(u'\n', text.back());
    EXPECT_NE(u'\r', text.back());
    EXPECT_EQ(Text::npos, text.find(u"\r\n"));
  }
  EXPECT_EQ(u"", Os().SystemErrorText(0x2000FFFFu));
}

TEST_F(Win32ServicesTest, SpecialFoldersAreTheAllUsersFolders) {
  EXPECT_TRUE(IsFolder(Os(), Os().GetSpecialFolderPath(kCsidlCommonDesktopDirectory)));
  EXPECT_TRUE(IsFolder(Os(), Os().GetSpecialFolderPath(kCsidlCommonPrograms)));
  EXPECT_EQ(u"", Os().GetSpecialFolderPath(0xFF));
}

TEST_F(Win32ServicesTest, RootKeysAreThePredefinedKeys) {
  const Text path = machine_->ScratchKey();
  KeyHandle key = 0;
  ASSERT_EQ(kErrorSuccess, Os().RegCreateKey(RegRoot::LocalMachine, path + u"\\Settings", &key));
  const uint8_t data[] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
  EXPECT_EQ(kErrorSuccess, Os().RegSetValue(key, u"Install_Dir", kRegSz, data, sizeof data));

  uint32_t type = 0, size = 0;
  EXPECT_EQ(kErrorSuccess, Os().RegQueryValue(key, u"Install_Dir", &type, nullptr, &size));
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(sizeof data, size);
  uint8_t small[2];
  size = sizeof small;
  EXPECT_EQ(kErrorMoreData, Os().RegQueryValue(key, u"Install_Dir", &type, small, &size));
  EXPECT_EQ(sizeof data, size);
  EXPECT_EQ(kErrorFileNotFound, Os().RegQueryValue(key, u"Missing", nullptr, nullptr, nullptr));
  EXPECT_EQ(kErrorSuccess, Os().RegCloseKey(key));

  // What the port made is what the API finds under HKEY_LOCAL_MACHINE itself.
  wchar_t text[8] = {};
  DWORD textSize = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_LOCAL_MACHINE, Wide(path + u"\\Settings"), L"Install_Dir",
                                          RRF_RT_REG_SZ, nullptr, text, &textSize));
  EXPECT_EQ(u"abc", FromWide(text));

  EXPECT_EQ(kErrorFileNotFound, Os().RegOpenKey(RegRoot::LocalMachine, path + u"\\Missing", &key));
  ASSERT_EQ(kErrorSuccess, Os().RegOpenKey(RegRoot::LocalMachine, path, &key));
  EXPECT_EQ(kErrorSuccess, Os().RegCloseKey(key));
}

TEST_F(Win32ServicesTest, ModuleResourcesAreFoundByTypeAndName) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(Os().FindModuleResource(u"MYKESTUTEST", u"KESTUPROBE", &data, &size));
  EXPECT_EQ("kestu12", std::string(reinterpret_cast<const char*>(data), size));
  EXPECT_TRUE(Os().FindModuleResource(u"mykestutest", u"kestuprobe", &data, &size));
  EXPECT_FALSE(Os().FindModuleResource(u"MYKESTUTEST", u"KESTUMISSING", &data, &size));
  EXPECT_FALSE(Os().FindModuleResource(u"MYKESTUMISSING", u"KESTUPROBE", &data, &size));
}

struct LinkFields {
  Text target, folder, description;
};

// Reads a link file back through the system's own shell link object.
LinkFields LoadLink(const Text& path) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  LinkFields fields;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, file.Out())) || FAILED(file->Load(Wide(path), STGM_READ))) {
    ADD_FAILURE() << "cannot load " << ToUtf8(path);
    return fields;
  }
  wchar_t text[MAX_PATH + 1] = {};
  if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) fields.target = FromWide(text);
  text[0] = 0;
  if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) fields.folder = FromWide(text);
  text[0] = 0;
  if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) fields.description = FromWide(text);
  return fields;
}

// CreateMutexW failing for another reason than a holder is Failed with its error: a name taken by
// an object of another type (ERROR_INVALID_HANDLE), a name in a namespace that does not exist
// (ERROR_PATH_NOT_FOUND).
TEST_F(Win32ServicesTest, GuardThatCannotBeMadeIsNotHeldElsewhere) {
  Win32Services os;
  const ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, L"KestuGuardTestEvent"));
  ASSERT_NE(event.Get(), nullptr);
  struct Case {
    const char16_t* name;
    uint32_t error;
  };
  const Case cases[] = {
      {u"KestuGuardTestEvent", ERROR_INVALID_HANDLE},
      {u"NoSuchNamespace\\KestuGuardTest", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    InstanceGuardResult guard = os.TakeInstanceGuard(c.name);
    EXPECT_EQ(guard.outcome, InstanceGuardResult::Outcome::Failed) << ToUtf8(c.name);
    EXPECT_EQ(guard.guard, nullptr) << ToUtf8(c.name);
    EXPECT_EQ(guard.error, c.error) << ToUtf8(c.name);
    EXPECT_EQ(os.GetLastError(), c.error) << ToUtf8(c.name);
  }
}

TEST_F(Win32ServicesTest, ShellLinkWritesEachLinkWithItsOwnFields) {
  const Text folder = machine_->Scratch();
  const Text target = folder + u"\\青柚百宝\\Kestu.exe";
  ASSERT_TRUE(Os().CreateDirectory(folder + u"\\青柚百宝"));
  ASSERT_TRUE(WriteBytes(Os(), target, "MZ"));
  ASSERT_TRUE(WriteBytes(Os(), folder + u"\\Other.exe", "MZ"));

  std::unique_ptr<ShellLink> link = Os().CreateShellLink();
  link->SetPath(target);
  link->SetWorkingDirectory(folder + u"\\青柚百宝");
  link->SetDescription(u"青柚百宝");
  ASSERT_TRUE(link->Save(folder + u"\\青柚百宝.lnk"));
  link->SetPath(folder + u"\\Other.exe");
  link->SetWorkingDirectory(folder);
  link->SetDescription(u"second");
  ASSERT_TRUE(link->Save(folder + u"\\second.lnk"));
  EXPECT_FALSE(link->Save(folder + u"\\missing folder\\third.lnk"));

  const LinkFields first = LoadLink(folder + u"\\青柚百宝.lnk");
  EXPECT_TRUE(EqualNoCase(target, first.target)) << ToUtf8(first.target);
  EXPECT_EQ(folder + u"\\青柚百宝", first.folder);
  EXPECT_EQ(u"青柚百宝", first.description);
  const LinkFields second = LoadLink(folder + u"\\second.lnk");
  EXPECT_TRUE(EqualNoCase(folder + u"\\Other.exe", second.target)) << ToUtf8(second.target);
  EXPECT_EQ(folder, second.folder);
  EXPECT_EQ(u"second", second.description);
}

TEST_F(Win32ServicesTest, ShellLinkWithoutComRaisesTheOleErrorWithTheClassId) {
  // A thread of its own has no COM apartment, so the object cannot be made there.
  struct Attempt {
    WindowsServices* os;
    Text message;
    static DWORD WINAPI Run(void* self) {
      auto* attempt = static_cast<Attempt*>(self);
      try {
        attempt->os->CreateShellLink();
      } catch (const EOleSysError& e) {
        attempt->message = e.Message();
      }
      return 0;
    }
  } attempt{&Os(), Text()};
  {
    ScopedHandle thread(::CreateThread(nullptr, 0, Attempt::Run, &attempt, 0, nullptr));
    ASSERT_TRUE(thread.Valid());
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread.Get(), INFINITE));
  }
  const Text& message = attempt.message;
  const Text suffix = u", ClassID: {00021401-0000-0000-C000-000000000046}";
  ASSERT_GT(message.size(), suffix.size()) << ToUtf8(message);
  EXPECT_EQ(suffix, message.substr(message.size() - suffix.size()));
  const Text reason = message.substr(0, message.size() - suffix.size());
  const Text systemText = Os().SystemErrorText(static_cast<uint32_t>(CO_E_NOTINITIALIZED));
  EXPECT_EQ(systemText.empty() ? u"OLE error 800401F0" : systemText, reason);
}

// The whole way through the desktop's shell: its window list, its view and its automation
// object start the program, with the arguments given, in the shell's own process.
TEST_F(Win32ServicesTest, TheDesktopShellStartsAProgramWithItsArguments) {
  ASSERT_NE(DesktopShell::Absent, Os().FindDesktopShell()) << "the test needs a desktop";
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetSystemDirectoryW(system, MAX_PATH));
  const Text marker = machine_->Scratch() + u"\\started.txt";
  const Text arguments = u"/c echo started> \"" + marker + u"\"";
  EXPECT_EQ(DesktopStart::Started, Os().ShellExecuteAsDesktopUser(nullptr, FromWide(system) + u"\\cmd.exe",
                                                                   arguments.c_str(), nullptr, SW_HIDE));
  // The shell starts it on its own time: look for the marker for a while.
  for (int i = 0; i < 300 && Os().GetFileAttributes(marker) == kInvalidFileAttributes; ++i) ::Sleep(100);
  EXPECT_NE(kInvalidFileAttributes, Os().GetFileAttributes(marker));
}

TEST_F(Win32ServicesTest, ElevationFactsAreReadable) {
  // Vista and later (and Wine) know the elevation classes; only Windows XP answers nullopt.
  EXPECT_TRUE(Os().GetProcessElevationType().has_value());
  EXPECT_NE(DesktopShell::ElevationUnknown, Os().FindDesktopShell()) << "the desktop's process is readable";
}


// The apartment of the calling thread, as CoGetApartmentType (Windows 7 and later; looked up,
// as the XP-level headers do not declare it) says: -1 when it cannot say.
int ApartmentType() {
  using Query = HRESULT(WINAPI*)(APTTYPE*, APTTYPEQUALIFIER*);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ole32.dll"), "CoGetApartmentType")));
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (!query || FAILED(query(&type, &qualifier))) return -1;
  return type;
}

struct ApartmentSeen {
  HRESULT initialised = E_FAIL;
  int type = -1;
  HRESULT multithreadedAfter = S_OK;  // what a later CoInitializeEx(COINIT_MULTITHREADED) says
  int typeAfterRelease = -1;
};

DWORD WINAPI SeeApartment(void* param) {
  auto& seen = *static_cast<ApartmentSeen*>(param);
  {
    const OleApartment ole;
    seen.initialised = ole.Result();
    seen.type = ApartmentType();
    seen.multithreadedAfter = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(seen.multithreadedAfter)) ::CoUninitialize();
  }
  seen.typeAfterRelease = ApartmentType();
  return 0;
}

// The window's thread holds OLE as a single-threaded apartment: the newer folder dialog needs
// one (in a multithreaded apartment it opens nothing on Vista and 7), and so do the link object
// and the imaging component. Checked on a thread of its own, as the window's thread starts.
TEST(OleApartmentTest, TheThreadIsASingleThreadedApartmentWhileTheHolderLives) {
  ApartmentSeen seen;
  const ScopedHandle thread(::CreateThread(nullptr, 0, SeeApartment, &seen, 0, nullptr));
  ASSERT_TRUE(thread.Valid());
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread.Get(), 30000));
  EXPECT_EQ(S_OK, seen.initialised);
  EXPECT_EQ(APTTYPE_STA, seen.type);
  EXPECT_EQ(RPC_E_CHANGED_MODE, seen.multithreadedAfter) << "the thread took a multithreaded apartment";
  EXPECT_EQ(-1, seen.typeAfterRelease) << "COM stays initialised after the holder";
}

// The registry calls as the adapter makes them: which function, on which key, with which
// options and access. A 64-bit program under Wine sees no effect of a view flag, so the flags
// are held to the table itself: full access (0xF003F) and nothing else, no view named, as a
// 32-bit program on 64-bit Windows must ask to stay in its own view.
struct RegistryCall {
  std::string function;
  HKEY root = nullptr;  // the key the call is made on
  std::wstring path;    // the key path (create, open) or the value name (query, set)
  DWORD options = 0;
  REGSAM access = 0;
  bool operator==(const RegistryCall& o) const {
    return function == o.function && root == o.root && path == o.path && options == o.options && access == o.access;
  }
};
void PrintTo(const RegistryCall& c, std::ostream* out) {
  *out << c.function << "(" << c.root << ", " << ToUtf8(FromWide(c.path.c_str())) << ", options 0x" << std::hex
       << c.options << ", access 0x" << c.access << std::dec << ")";
}

std::vector<RegistryCall> recordedCalls;

LSTATUS WINAPI RecordCreate(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                            LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition) {
  EXPECT_EQ(0u, reserved);
  EXPECT_EQ(nullptr, keyClass) << "no class";
  EXPECT_EQ(nullptr, security) << "default security";
  recordedCalls.push_back({"RegCreateKeyExW", root, path, options, access});
  return ::RegCreateKeyExW(root, path, reserved, keyClass, options, access, security, key, disposition);
}
LSTATUS WINAPI RecordOpen(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
  recordedCalls.push_back({"RegOpenKeyExW", root, path, options, access});
  return ::RegOpenKeyExW(root, path, options, access, key);
}
LSTATUS WINAPI RecordQuery(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  recordedCalls.push_back({data ? "RegQueryValueExW data" : "RegQueryValueExW size", nullptr, name, 0, 0});
  return ::RegQueryValueExW(key, name, reserved, type, data, size);
}
LSTATUS WINAPI RecordSet(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  recordedCalls.push_back({"RegSetValueExW", nullptr, name, 0, 0});
  return ::RegSetValueExW(key, name, reserved, type, data, size);
}
LSTATUS WINAPI RecordClose(HKEY key) {
  recordedCalls.push_back({"RegCloseKey", nullptr, L"", 0, 0});
  return ::RegCloseKey(key);
}

TEST_F(Win32ServicesTest, RegistryCallsAskForFullAccessInTheProgramsOwnView) {
  RegistryFunctions recorder;
  recorder.createKey = RecordCreate;
  recorder.openKey = RecordOpen;
  recorder.queryValue = RecordQuery;
  recorder.setValue = RecordSet;
  recorder.closeKey = RecordClose;
  Win32Services os(recorder);
  const Text key = machine_->ScratchKey();
  const std::wstring path = Wide(key);
  constexpr REGSAM kFullAccess = 0xF003F;  // KEY_ALL_ACCESS, no KEY_WOW64_32KEY / KEY_WOW64_64KEY
  constexpr DWORD kNonVolatile = 0;        // REG_OPTION_NON_VOLATILE
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  const RegistryCall close{"RegCloseKey", nullptr, L"", 0, 0};
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<RegistryCall> calls;
  };
  const Case cases[] = {
      {"RegWriteString, may create",
       [&] { RegWriteString(os, RegRoot::LocalMachine, key, true, u"Install_Dir", u"C:\\Kestu"); },
       {{"RegCreateKeyExW", hklm, path, kNonVolatile, kFullAccess}, {"RegSetValueExW", nullptr, L"Install_Dir", 0, 0},
        close}},
      {"RegWriteExpandString, existing key only",
       [&] { RegWriteExpandString(os, RegRoot::LocalMachine, key, false, u"Readme", u"%SystemRoot%"); },
       {{"RegOpenKeyExW", hklm, path, 0, kFullAccess}, {"RegSetValueExW", nullptr, L"Readme", 0, 0}, close}},
      {"RegValueExists",
       [&] { RegValueExists(os, RegRoot::LocalMachine, key, false, u"Install_Dir"); },
       {{"RegOpenKeyExW", hklm, path, 0, kFullAccess}, {"RegQueryValueExW size", nullptr, L"Install_Dir", 0, 0},
        close}},
      {"RegReadString",
       [&] { EXPECT_EQ(u"C:\\Kestu", RegReadString(os, RegRoot::LocalMachine, u"\\" + key, false, u"Install_Dir")); },
       {{"RegOpenKeyExW", hklm, path, 0, kFullAccess}, {"RegQueryValueExW size", nullptr, L"Install_Dir", 0, 0},
        {"RegQueryValueExW data", nullptr, L"Install_Dir", 0, 0}, close}},
      {"RegReadString, missing key",
       [&] { RegReadString(os, RegRoot::LocalMachine, key + u"\\Missing", false, u"Install_Dir"); },
       {{"RegOpenKeyExW", hklm, path + L"\\Missing", 0, kFullAccess}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recordedCalls.clear();
    c.run();
    EXPECT_EQ(recordedCalls, c.calls);
  }
}

}  // namespace
}  // namespace kestu
