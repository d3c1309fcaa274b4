#include "support/os/win32/DllSearch.h"

namespace kestu {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32, as documented for SetDefaultDllDirectories; the headers at
// the XP level do not define it.
constexpr DWORD kSearchSystem32 = 0x00000800;

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  // Through void*: GetProcAddress's own function type is unrelated to the export's.
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

}  // namespace

DllSearchCalls FindDllSearchCalls(HMODULE kernel32) {
  DllSearchCalls calls;
  calls.setDefaultDllDirectories =
      Lookup<decltype(calls.setDefaultDllDirectories)>(kernel32, "SetDefaultDllDirectories");
  calls.setDllDirectory = Lookup<decltype(calls.setDllDirectory)>(kernel32, "SetDllDirectoryW");
  return calls;
}

DllSearch HardenDllSearch(const DllSearchCalls& calls) {
  if (calls.setDefaultDllDirectories && calls.setDefaultDllDirectories(kSearchSystem32))
    return DllSearch::SystemFolderOnly;
  if (calls.setDllDirectory && calls.setDllDirectory(L"")) return DllSearch::CurrentFolderRemoved;
  return DllSearch::Unchanged;
}

}  // namespace kestu
