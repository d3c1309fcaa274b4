// A port that traces the install's operations on a simulated machine. Host tests only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/os/sim/SimWindows.h"
#include "wizard/WindowModel.h"

namespace kestu {

// Operations as the install makes them.
enum class OpKind {
  GetFileAttributes, SetFileAttributes, FindFirstFileAttributes, CreateDirectory, RemoveDirectory, DeleteFile,
  MoveFile, CreateFile, ReadFile, WriteFile, SetFilePointer, ReadProfile, WriteProfile,
  RegCreateKey, RegOpenKey, RegQueryValue, RegSetValue, SaveLink,
};

// Indexed by the integer value of OpKind, so the order and the number of entries must match the
// enum exactly. The fifth name serves kind 4, RemoveDirectory. No check ties the two lists
// together, and a kind added without a name would read past the end of the array.
inline constexpr const char* kOpNames[] = {
    "GetFileAttributes", "SetFileAttributes", "FindFirstFileAttributes", "CreateDirectory", "RemoveDirectory",
    "DeleteFile", "MoveFile", "CreateFile", "ReadFile", "WriteFile", "SetFilePointer", "GetPrivateProfileString",
    "WritePrivateProfileString", "RegCreateKey", "RegOpenKey", "RegQueryValue", "RegSetValue", "ShellLink::Save",
};

// One counted operation.
struct TracedOp {
  OpKind kind;
  // MoveFile records the source path only. Operations on a handle carry the path or key path that
  // the handle was opened with, without the registry root.
  Text subject;    // the path, profile file or key path
  Text valueName;  // registry values
  // RegSetValue records carry true here as well, so test `kind` before relying on this.
  bool readsData = false;  // RegQueryValue with a data buffer
  bool opensExisting = false;  // CreateFile of a file to be read
  uint32_t valueType = 0;  // RegSetValue: what it set
  // The bytes given to RegSetValue, copied because the caller's buffer need not outlive the call;
  // filled even when the set failed.
  std::vector<uint8_t> valueData;
  bool failed = false;
  // 0 on success. Registry operations give the status they returned, the others the machine's last
  // error.
  uint32_t error = 0;      // the Win32 error of a failed operation
  bool faulted = false;    // the planned fault struck this operation
  // The window when it happened.
  Text caption;
  int bar = 0;
  int maximum = 0;
};

// The port around a simulated machine, recording every counted operation with the window as it
// stood (caption, bar), and checking that the machine counts exactly those.
class TracingServices : public WindowsServices {
 public:
  explicit TracingServices(SimWindows& sim) : sim_(sim) {}

  // From here on, each counted operation goes in the trace with `window` as it stood.
  void StartTrace(const WindowModel& window) {
    // Only the pointer is kept, so the window must stay alive for as long as operations run
    // through this port. The handle maps are left alone, so a file or key opened before the trace
    // still resolves to its path. A counting problem found earlier also stays.
    window_ = &window;
    trace_.clear();
  }
  const std::vector<TracedOp>& Trace() const { return trace_; }
  // Empty while the counts agree; otherwise the first mismatch found, which later ones do not
  // overwrite. Counts are compared from construction on, even before StartTrace.
  const std::string& CountingProblem() const { return countingProblem_; }

  uint32_t GetLastError() override { return sim_.GetLastError(); }
  OsVersion GetVersion() override { return sim_.GetVersion(); }
  Text GetTempPath() override { return sim_.GetTempPath(); }
  Text GetFullPathName(const Text& path) override { return sim_.GetFullPathName(path); }
  Text GetCurrentDirectory() override { return sim_.GetCurrentDirectory(); }
  bool SetCurrentDirectory(const Text& path) override { return sim_.SetCurrentDirectory(path); }
  Text SystemErrorText(uint32_t code) override { return sim_.SystemErrorText(code); }
  Text GetSpecialFolderPath(int csidl) override { return sim_.GetSpecialFolderPath(csidl); }
  InstanceGuardResult TakeInstanceGuard(const Text& name) override { return sim_.TakeInstanceGuard(name); }

  uint32_t GetFileAttributes(const Text& path) override {
    return Counted(OpKind::GetFileAttributes, path, [&] { return sim_.GetFileAttributes(path); },
                   [](uint32_t a) { return a == kInvalidFileAttributes; });
  }
  bool SetFileAttributes(const Text& path, uint32_t attributes) override {
    return Counted(OpKind::SetFileAttributes, path, [&] { return sim_.SetFileAttributes(path, attributes); }, Failed);
  }
  uint32_t FindFirstFileAttributes(const Text& path) override {
    return Counted(OpKind::FindFirstFileAttributes, path, [&] { return sim_.FindFirstFileAttributes(path); },
                   [](uint32_t a) { return a == kInvalidFileAttributes; });
  }
  bool CreateDirectory(const Text& path) override {
    return Counted(OpKind::CreateDirectory, path, [&] { return sim_.CreateDirectory(path); }, Failed);
  }
  bool RemoveDirectory(const Text& path) override {
    return Counted(OpKind::RemoveDirectory, path, [&] { return sim_.RemoveDirectory(path); }, Failed);
  }
  bool DeleteFile(const Text& path) override {
    return Counted(OpKind::DeleteFile, path, [&] { return sim_.DeleteFile(path); }, Failed);
  }
  bool MoveFile(const Text& from, const Text& to) override {
    return Counted(OpKind::MoveFile, from, [&] { return sim_.MoveFile(from, to); }, Failed);
  }
  FileHandle CreateFile(const Text& path, FileOpen how) override {
    // Counted has already appended this operation's record when it returns, which the lines below
    // depend on.
    const FileHandle file = Counted(OpKind::CreateFile, path, [&] { return sim_.CreateFile(path, how); },
                                    [](FileHandle f) { return f == kInvalidFile; });
    // Remembered so that reads, writes and seeks, which get only a handle, can name their file.
    // Closing does not erase the entry; a handle value given out again simply overwrites it.
    if (file != kInvalidFile) files_[file] = path;
    // Record appends only while a window is set, so the same condition guards back(): without it
    // the vector could be empty.
    if (window_) trace_.back().opensExisting = how == FileOpen::ReadExisting;
    return file;
  }
  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    // A handle this port did not give out yields an empty subject, since operator[] inserts an
    // empty path for it.
    return Counted(OpKind::ReadFile, files_[file], [&] { return sim_.ReadFile(file, buffer, size, read); }, Failed);
  }
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    return Counted(OpKind::WriteFile, files_[file], [&] { return sim_.WriteFile(file, data, size, written); }, Failed);
  }
  bool SetFilePointer(FileHandle file, int64_t offset) override {
    return Counted(OpKind::SetFilePointer, files_[file], [&] { return sim_.SetFilePointer(file, offset); }, Failed);
  }
  bool CloseHandle(FileHandle file) override { return Uncounted([&] { return sim_.CloseHandle(file); }); }

  // Section and key are not recorded; the subject is the profile file alone.
  uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                   char16_t* buffer, uint32_t size, const Text& file) override {
    // A profile read cannot fail: a refused read gives the default.
    return Counted(OpKind::ReadProfile, file,
                   [&] { return sim_.GetPrivateProfileString(section, key, defaultValue, buffer, size, file); },
                   [](uint32_t) { return false; });
  }
  bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                                 const Text& file) override {
    // All three null is the Windows form that flushes the profile cache. It goes through
    // Uncounted, so the machine must leave its count unchanged for it, while every other form must
    // raise it by one.
    if (!section && !key && !value)  // the flush form is not counted
      return Uncounted([&] { return sim_.WritePrivateProfileString(section, key, value, file); });
    return Counted(OpKind::WriteProfile, file,
                   [&] { return sim_.WritePrivateProfileString(section, key, value, file); }, Failed);
  }

  uint32_t RegCreateKey(RegRoot root, const Text& path, KeyHandle* key) override {
    const uint32_t status = CountedStatus(OpKind::RegCreateKey, path, {}, false,
                                          [&] { return sim_.RegCreateKey(root, path, key); });
    // Stored only on success, as the handle is meaningful only then. The root is left out, so
    // equal paths under two roots look alike in the trace.
    if (status == kErrorSuccess) keys_[*key] = path;
    return status;
  }
  uint32_t RegOpenKey(RegRoot root, const Text& path, KeyHandle* key) override {
    const uint32_t status = CountedStatus(OpKind::RegOpenKey, path, {}, false,
                                          [&] { return sim_.RegOpenKey(root, path, key); });
    if (status == kErrorSuccess) keys_[*key] = path;
    return status;
  }
  // Reading a value usually takes two calls, one with null data to learn the size and one with a
  // buffer; both are counted, and readsData tells them apart.
  uint32_t RegQueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) override {
    return CountedStatus(OpKind::RegQueryValue, keys_[key], name, data != nullptr,
                         [&] { return sim_.RegQueryValue(key, name, type, data, size); });
  }
  uint32_t RegSetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) override {
    const uint32_t status = CountedStatus(OpKind::RegSetValue, keys_[key], name, true,
                                          [&] { return sim_.RegSetValue(key, name, type, data, size); });
    if (window_) {
      trace_.back().valueType = type;
      // With null data the range is empty whatever `size` says, so nothing is read through the
      // null pointer. With data and size 4, four bytes are copied.
      trace_.back().valueData.assign(data, data + (data ? size : 0));
    }
    return status;
  }
  uint32_t RegCloseKey(KeyHandle key) override { return Uncounted([&] { return sim_.RegCloseKey(key); }); }

  bool FindModuleResource(const Text& type, const Text& name, const uint8_t** data, uint32_t* size) override {
    return Uncounted([&] { return sim_.FindModuleResource(type, name, data, size); });
  }

  // Defined below the class TracingShellLink, which must be complete before one can be made.
  std::unique_ptr<ShellLink> CreateShellLink() override;
  intptr_t ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                        const char16_t* directory, int showCommand) override {
    return sim_.ShellExecute(owner, verb, file, parameters, directory, showCommand);
  }
  std::optional<ElevationType> GetProcessElevationType() override { return sim_.GetProcessElevationType(); }
  DesktopShell FindDesktopShell() override { return sim_.FindDesktopShell(); }
  DesktopStart ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                         const char16_t* directory, int showCommand) override {
    return sim_.ShellExecuteAsDesktopUser(verb, file, parameters, directory, showCommand);
  }
  int MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) override {
    return sim_.MessageBox(owner, text, caption, type);
  }

  // Public because TracingShellLink calls it. The link passed in is the machine's own object, not
  // the tracing wrapper, whose Save would lead straight back here.
  bool SaveLink(ShellLink& link, const Text& path) {
    return Counted(OpKind::SaveLink, path, [&] { return link.Save(path); }, Failed);
  }

 private:
  static bool Failed(bool ok) { return !ok; }

  // Runs a call that reports failure through its result, with `isFailure` deciding what counts as
  // one: false, an invalid handle or invalid attributes. The count and the fault flag are taken
  // before the call so that Record can tell what this one operation changed.
  template <typename Call, typename IsFailure>
  std::invoke_result_t<Call> Counted(OpKind kind, const Text& subject, Call call, IsFailure isFailure) {
    const uint64_t before = sim_.OperationCount();
    const bool firedBefore = sim_.FaultFired();
    const auto result = call();
    const bool failed = isFailure(result);
    // The last error is fetched only after a failure, so a success is recorded with 0 and not with
    // a code left by an earlier call.
    Record(kind, subject, {}, false, failed, failed ? sim_.GetLastError() : 0, before, firedBefore);
    return result;
  }
  // The counterpart of Counted for registry calls, which return their error code directly, so the
  // last error is not consulted.
  template <typename Call>
  uint32_t CountedStatus(OpKind kind, const Text& subject, const Text& valueName, bool readsData, Call call) {
    const uint64_t before = sim_.OperationCount();
    const bool firedBefore = sim_.FaultFired();
    const uint32_t status = call();
    Record(kind, subject, valueName, readsData, status != kErrorSuccess, status, before, firedBefore);
    return status;
  }
  // Runs a call that must leave the machine's operation count as it was; it adds nothing to the
  // trace.
  template <typename Call>
  std::invoke_result_t<Call> Uncounted(Call call) {
    const uint64_t before = sim_.OperationCount();
    const auto result = call();
    if (sim_.OperationCount() != before && countingProblem_.empty())
      countingProblem_ = "the machine counted an operation the port calls uncounted";
    return result;
  }

  void Record(OpKind kind, const Text& subject, const Text& valueName, bool readsData, bool failed, uint32_t error,
              uint64_t countBefore, bool firedBefore) {
    // Exactly one step is allowed: from 41 the count must reach 42, and both 41 and 43 are
    // reported. This stands before the window test below, so untraced operations are checked too.
    if (sim_.OperationCount() != countBefore + 1 && countingProblem_.empty())
      countingProblem_ = std::string("the machine did not count ") + kOpNames[static_cast<int>(kind)] + " once";
    if (!window_) return;
    TracedOp op;
    op.kind = kind;
    op.subject = subject;
    op.valueName = valueName;
    op.readsData = readsData;
    op.failed = failed;
    op.error = error;
    // True only for the operation during which the flag went from unset to set; later ones find it
    // already set and stay false.
    op.faulted = !firedBefore && sim_.FaultFired();
    // The window is read after the call has returned, and its values are copied, so later changes
    // to the window do not alter the record.
    op.caption = window_->Caption(ControlId::StatusLabel);
    op.bar = window_->ProgressPosition();
    op.maximum = window_->ProgressMaximum();
    trace_.push_back(std::move(op));
  }

  // Not owned: the machine must outlive this port.
  SimWindows& sim_;
  const WindowModel* window_ = nullptr;  // while tracing
  std::vector<TracedOp> trace_;
  std::map<FileHandle, Text> files_;
  std::map<KeyHandle, Text> keys_;
  std::string countingProblem_;
};

// Wraps a link object of the machine so that saving it is counted and traced. The setters go
// straight through, without a record or a count check; only Save takes the way through the owner.
class TracingShellLink : public ShellLink {
 public:
  TracingShellLink(TracingServices& owner, std::unique_ptr<ShellLink> link) : owner_(owner), link_(std::move(link)) {}
  void SetPath(const Text& target) override { link_->SetPath(target); }
  void SetWorkingDirectory(const Text& folder) override { link_->SetWorkingDirectory(folder); }
  void SetDescription(const Text& description) override { link_->SetDescription(description); }
  bool Save(const Text& linkPath) override { return owner_.SaveLink(*link_, linkPath); }

 private:
  // The port that made this link, held by reference, so a link must not be saved after its port is
  // gone.
  TracingServices& owner_;
  std::unique_ptr<ShellLink> link_;
};

inline std::unique_ptr<ShellLink> TracingServices::CreateShellLink() {
  return std::make_unique<TracingShellLink>(*this, sim_.CreateShellLink());
}


}  // namespace kestu
