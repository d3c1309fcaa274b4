// TestMachine on the real system: the Win32 adapter, scratch folders under the user's temp
// folder and scratch keys under HKEY_LOCAL_MACHINE\SOFTWARE\KestuTest, removed afterwards.
#include <vector>

#include <shlwapi.h>  // SHDeleteKeyW: the XP-level headers do not declare RegDeleteTreeW

#include "support/os/win32/ScopedWin.h"
#include "support/os/win32/Win32Services.h"
#include "support/os/win32/WinText.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

constexpr char16_t kScratchKeyParent[] = u"SOFTWARE\\KestuTest";

bool Exists(const Text& path) { return ::GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES; }

// Removes a folder and everything in it; read-only entries are made writable first.
void DeleteTree(const Text& folder) {
  WIN32_FIND_DATAW entry;
  const ScopedFind search(::FindFirstFileW(Wide(folder + u"\\*"), &entry));
  if (search.Valid()) {
    do {
      const Text name = FromWide(entry.cFileName);
      if (name == u"." || name == u"..") continue;
      const Text path = folder + u"\\" + name;
      ::SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteTree(path);
      else
        ::DeleteFileW(Wide(path));
    } while (::FindNextFileW(search.Get(), &entry));
  }
  ::SetFileAttributesW(Wide(folder), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(Wide(folder));
}

bool KeyExists(const Text& path) {
  HKEY opened = nullptr;
  const ScopedKey key(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path), 0, KEY_READ, &opened) == ERROR_SUCCESS
                          ? opened
                          : nullptr);
  return key.Valid();
}

class Win32TestMachine final : public TestMachine {
 public:
  ~Win32TestMachine() override {
    ReleaseFiles();
    for (const Text& folder : folders_) DeleteTree(folder);
    for (const Text& key : keys_) ::SHDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(key));
    if (!keys_.empty()) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(kScratchKeyParent));  // only when empty
  }

  WindowsServices& Os() override { return os_; }

  Text Scratch() override {
    const Text temp = os_.GetTempPath();
    const Text base = (!temp.empty() && temp.back() == u'\\') ? temp.substr(0, temp.size() - 1) : temp;
    Text folder;
    do folder = base + u"\\kestu-test-" + IntToText(++lastNumber_);
    while (Exists(folder));
    ::CreateDirectoryW(Wide(folder), nullptr);
    folders_.push_back(folder);
    return folder;
  }

  Text ScratchKey() override {
    Text key;
    do key = Text(kScratchKeyParent) + u"\\" + IntToText(++lastNumber_);
    while (KeyExists(key));
    keys_.push_back(key);
    return key;
  }

  void HoldOpen(const Text& path) override {
    held_.emplace_back(::CreateFileW(Wide(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  void ReleaseFiles() override { held_.clear(); }

  uint64_t OpenCount() override {
    DWORD handles = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &handles) && handles > 0) return handles;
    // Wine answers 0: count the handle values the process holds, keys and files alike, by
    // asking each for its flags. They are small and dense there (a new handle takes the lowest
    // free value), so the count ends after a long run of values that are no handle.
    DWORD flags = 0;
    for (uintptr_t value = 4, unused = 0; unused < kUnusedRun; value += 4) {
      if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
        ++handles;
        unused = 0;
      } else {
        ++unused;
      }
    }
    return handles;
  }
  SimWindows* Sim() override { return nullptr; }

 private:
  Win32Services os_;
  std::vector<Text> folders_;
  std::vector<Text> keys_;
  std::vector<ScopedFile> held_;
  static constexpr uintptr_t kUnusedRun = 128;
  // Shared by every machine of the run, so numbers never repeat within one process.
  static inline long long lastNumber_ = 0;
};

}  // namespace

std::unique_ptr<TestMachine> TestMachine::Create() { return std::make_unique<Win32TestMachine>(); }

}  // namespace kestu
