// GoogleTest's Notification, made with a Windows event. The win32 thread model of the toolchain
// (which setup.exe needs: the posix model's thread library imports functions that Windows XP
// lacks) has no std::mutex or std::condition_variable, which gtest's own version is made of.
// Forced into every file of the Windows test build, with GTEST_HAS_NOTIFICATION_ set.
#pragma once

#include <windows.h>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() {
    if (event_) ::CloseHandle(event_);
  }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { ::SetEvent(event_); }
  void WaitForNotification() { ::WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing
