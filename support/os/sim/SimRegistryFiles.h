// The simulated registry's files: registry.reg and registry.journal in the machine folder.
//
// Registry saves: the registry is registry.reg followed by registry.journal. A change is kept
// the moment its call succeeds, as on Windows, where a value RegSetValueEx accepted outlives the
// process: RegSetValue, and RegCreateKey when it makes a key, append one record to the journal
// (one write, no sync: what is modelled is a process that dies, not a machine that loses power)
// and only then change the registry in memory. When that append fails (disk full, access
// denied), RegSetValue returns the error and changes nothing; a key made stays, its record
// waiting for the next change or RegCloseKey, which then report the error. A read-only
// registry.reg, registry.journal or machine folder (owner-write bit clear) refuses every change.
// A machine that has made changes folds the journal into registry.reg when it closes (or
// SaveRegistry is called, or the journal grows past kFoldBound): registry.reg and the journal
// as they are on disk are read, written as one new export to a replacement file
// ("registry.reg.new-XXXXXX", locked while written) that is renamed over registry.reg, and the
// journal is removed. A fold that fails leaves both files as they were, the changes safe in the
// journal (one at close is told on standard error). A machine only read changes nothing, even
// when it finds a journal left by a process that was killed; the next machine that changes the
// registry folds that journal with its own records. Opening a machine reads registry.reg and the
// journal, leaving out a last record cut short; a journal that is otherwise no journal is
// refused (MachineFolderError) and left as it is. Two machines open on one folder at once both
// append to the journal (each append, fold and load holds a lock on it), so neither loses a
// change, but neither sees the other's changes until it is opened again. A replacement left by
// a fold that never finished is removed when the registry is next changed.
// (The journal's record format is in SimRegistry.h.)
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "support/os/sim/SimRegistry.h"

namespace kestu::sim {

class RegistryFiles {
 public:
  // The journal is folded after the change that brings it past this many bytes.
  static constexpr uint64_t kFoldBound = 256 * 1024;

  explicit RegistryFiles(std::string machineFolder) : root_(std::move(machineFolder)) {}
  // Keeps what waits and folds, as Close does.
  ~RegistryFiles() { Close(); }
  RegistryFiles(const RegistryFiles&) = delete;
  RegistryFiles& operator=(const RegistryFiles&) = delete;

  // Reads registry.reg and the journal into `registry` (MachineFolderError when they are not
  // what this machine writes).
  void Load(RegistryStore& registry);
  // Appends records (waiting key records first) to the journal: the Win32 error, 0 when they
  // are kept; nothing of them stays on a failure.
  uint32_t Append(const std::string& records);
  // The record of a key made: kept now when it can be; otherwise with the next change, which
  // reports the error.
  void KeyMade(const std::string& record);
  // Folds the journal into registry.reg when this machine has changed the registry: the Win32
  // error, 0 on success (the journal stays when the fold fails).
  uint32_t Fold();
  // Appends what waits, then folds.
  uint32_t Save();
  // Save, telling a failure on standard error; then lets go of the journal.
  void Close();

 private:
  // Whether registry.reg, the journal and the machine folder take changes: the Win32 error, 0
  // when they do.
  uint32_t Writable() const;
  // Opens the journal for appending (made when missing) and locks it: the Win32 error, 0 when
  // open and locked, with its size in *size.
  uint32_t OpenJournalLocked(uint64_t* size);
  // Appends to the locked journal, which holds `size` bytes.
  uint32_t AppendLocked(uint64_t size, const std::string& records);
  uint32_t WriteRegistryFile(const std::string& bytes);
  void RemoveLeftReplacements();
  void CloseJournal();

  std::string root_;
  // registry.journal, open for appending, and the offset where this machine's last append
  // ended; kept open while this machine has records in it that are not folded.
  int journalFd_ = -1;
  uint64_t journalEnd_ = 0;
  bool journalHasChanges_ = false;
  // Records of keys made whose append failed; they go first with the next change.
  std::string pendingKeyRecords_;
};

}  // namespace kestu::sim
