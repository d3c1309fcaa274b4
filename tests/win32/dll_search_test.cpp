// The start-up's narrowing of the DLL search: the strongest call that exists and works is
// used, down to none; the calls are found by name in kernel32 (Windows test program only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/os/win32/DllSearch.h"

namespace kestu {
namespace {

// What the stand-in calls were asked, and whether they report success.
std::vector<std::wstring> calls;
bool defaultWorks = true;
bool directoryWorks = true;

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags) {
  calls.push_back(L"default " + std::to_wstring(flags));
  return defaultWorks;
}

BOOL WINAPI FakeSetDllDirectory(LPCWSTR folder) {
  calls.push_back(folder ? L"directory '" + std::wstring(folder) + L"'" : L"directory null");
  return directoryWorks;
}

struct Case {
  const char* name;
  bool hasDefault, defaultWorks, hasDirectory, directoryWorks;
  DllSearch expected;
  std::vector<std::wstring> expectedCalls;
};

TEST(DllSearchTest, TheStrongestWorkingCallNarrowsTheSearch) {
  // 2048 is LOAD_LIBRARY_SEARCH_SYSTEM32; the empty folder takes the current folder out.
  const Case cases[] = {
      {"both calls", true, true, true, true, DllSearch::SystemFolderOnly, {L"default 2048"}},
      {"no update", false, true, true, true, DllSearch::CurrentFolderRemoved, {L"directory ''"}},
      {"update refuses", true, false, true, true, DllSearch::CurrentFolderRemoved,
       {L"default 2048", L"directory ''"}},
      {"both refuse", true, false, true, false, DllSearch::Unchanged, {L"default 2048", L"directory ''"}},
      {"neither call", false, true, false, true, DllSearch::Unchanged, {}},
  };
  for (const Case& c : cases) {
    calls.clear();
    defaultWorks = c.defaultWorks;
    directoryWorks = c.directoryWorks;
    DllSearchCalls found;
    if (c.hasDefault) found.setDefaultDllDirectories = FakeSetDefaultDllDirectories;
    if (c.hasDirectory) found.setDllDirectory = FakeSetDllDirectory;
    EXPECT_EQ(c.expected, HardenDllSearch(found)) << c.name;
    EXPECT_EQ(c.expectedCalls, calls) << c.name;
  }
}

TEST(DllSearchTest, CallsAreFoundByNameInTheModuleThatExportsThem) {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(nullptr, kernel32);
  const DllSearchCalls system = FindDllSearchCalls(kernel32);
  EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDllDirectoryW")),
            reinterpret_cast<void*>(system.setDllDirectory));
  EXPECT_NE(nullptr, system.setDllDirectory);
  EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")),
            reinterpret_cast<void*>(system.setDefaultDllDirectories));
  // The test program exports neither; no module at all finds nothing either.
  for (HMODULE other : {::GetModuleHandleW(nullptr), HMODULE{}}) {
    const DllSearchCalls none = FindDllSearchCalls(other);
    EXPECT_EQ(nullptr, none.setDefaultDllDirectories);
    EXPECT_EQ(nullptr, none.setDllDirectory);
  }
}

}  // namespace
}  // namespace kestu
