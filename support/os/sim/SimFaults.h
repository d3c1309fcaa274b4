// Fault plans of the simulated machine: counted operations, and the one that fails.
//
// Counted operations: every call that reads or changes files, the registry or profile files
// counts as one operation, whether it succeeds or not:
//   GetFileAttributes, SetFileAttributes, FindFirstFileAttributes, CreateDirectory,
//   RemoveDirectory, DeleteFile, MoveFile, CreateFile, ReadFile, WriteFile, SetFilePointer,
//   GetPrivateProfileString, WritePrivateProfileString (not its flush form),
//   RegCreateKey, RegOpenKey, RegQueryValue, RegSetValue, and ShellLink::Save.
// Not counted: CloseHandle, RegCloseKey, system queries, current folder, special folders,
// named objects (TakeInstanceGuard), resources, CreateShellLink, ShellExecute and its desktop
// form, MessageBox.
// A planned fault makes that one call fail before it does anything, as it would fail on
// Windows with that error: false / kInvalidFileAttributes / kInvalidFile with the error in
// GetLastError, the error as the registry call's result, nothing written or read (a profile
// read then returns its default).
// (A full disk and files held open by another program are conditions of the file system:
// SimFileSystem.h.)
//
// Header only: tests built for Windows as well name the plan behind a Sim() check.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace kestu::sim {

class FaultPlan {
 public:
  // Operation number `operation` (1 is the first counted operation after construction or
  // ResetCount) fails once with `errorCode`.
  void Set(uint64_t operation, uint32_t errorCode) {
    faultAt_ = operation;
    faultError_ = errorCode;
    fired_ = false;
  }
  void Clear() { faultAt_ = 0; }
  // Called before each counted operation does anything, with its number: a test may end the
  // process there, as a power cut or a kill would.
  void SetHook(std::function<void(uint64_t operation)> hook) { hook_ = std::move(hook); }
  bool Fired() const { return fired_; }
  uint64_t Count() const { return operations_; }
  void ResetCount() { operations_ = 0; }

  // Counts one operation; true, with the planned error in *error, when it is the one to fail.
  bool Next(uint32_t* error) {
    ++operations_;
    if (hook_) hook_(operations_);
    if (faultAt_ == 0 || operations_ != faultAt_) return false;
    faultAt_ = 0;
    fired_ = true;
    *error = faultError_;
    return true;
  }

 private:
  uint64_t operations_ = 0;
  uint64_t faultAt_ = 0;
  uint32_t faultError_ = 0;
  bool fired_ = false;
  std::function<void(uint64_t)> hook_;
};

}  // namespace kestu::sim
