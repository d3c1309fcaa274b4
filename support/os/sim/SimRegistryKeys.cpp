/*
 * Serves registry calls from a tree held in memory and writes a journal record for each change.
 * Create and open turn the caller's path into its stored form, find the key and give out a handle;
 * query, set and close go through that handle. The stored path stays with the handle, so a later
 * value is journalled under the same key that it changes in memory. A new machine's values skip
 * the handles and go in as one batch.
 */
#include "support/os/sim/SimRegistryKeys.h"

#include <algorithm>

#include "support/os/SystemErrors.h"
#include "support/os/sim/RegistryViews.h"

namespace kestu::sim {

namespace {

// The terminator is added before the conversion, so it counts in the stored size: "Ab" becomes 6
// bytes, an empty text 2.
std::vector<uint8_t> Utf16Z(TextView text) {
  const std::string bytes = ToUtf16Le(Text(text) + u'\0');
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Sets a value in the registry held in memory, as the journal's record of it does.
void SetInMemory(RegistryStore::Key& key, RegistryStore::Value value) {
  // An existing value keeps its place and its stored name; only type and data change.
  if (RegistryStore::Value* existing = key.FindValue(value.name)) {
    existing->type = value.type;
    existing->data = std::move(value.data);
  } else {
    key.values.push_back(std::move(value));
  }
}

}  // namespace

RegistryKeys::RegistryKeys(const std::string& machineFolder, MachineKind kind) : kind_(kind), files_(machineFolder) {
  files_.Load(store_);
}

Text RegistryKeys::StoredKeyPath(RegRoot root, const Text& path) const {
  return kind_ == MachineKind::Bits64 ? KeyPathFor32BitProgram(root, path) : path;
}

// Memory changes before the files here, the reverse of SetValue. SimWindows throws on an error
// from this call, so no machine goes on with values that were not saved. The keys are used as
// given, without StoredKeyPath.
uint32_t RegistryKeys::SetNewMachineValues(const std::vector<NewMachineValue>& values) {
  std::string records;
  for (const NewMachineValue& v : values) {
    RegistryStore::Value value{v.name, kRegSz, Utf16Z(v.data)};
    // The record must be built before the move below empties the value.
    records += JournalRecord(RegRoot::LocalMachine, v.key, &value);
    bool created = false;
    SetInMemory(*store_.Create(RegRoot::LocalMachine, v.key, &created), std::move(value));
  }
  uint32_t error = files_.Append(records);
  return error ? error : files_.Fold();
}

KeyHandle RegistryKeys::NewKeyHandle(RegistryStore::Key* key, RegRoot root, const Text& path) {
  KeyHandle handle = nextKey_;
  // Handles run 0x200, 0x204, 0x208; closing one does not give its number back, so a stale handle
  // is not taken for a newer key.
  nextKey_ += 4;
  keys_[handle] = {key, root, path};
  return handle;
}

uint32_t RegistryKeys::CreateKey(RegRoot root, const Text& path, KeyHandle* key) {
  if (!key) return kErrorInvalidParameter;
  if (!path.empty() && path[0] == u'\\') return kErrorBadPathname;
  const Text stored = StoredKeyPath(root, path);
  bool created = false;
  RegistryStore::Key* k = store_.Create(root, stored, &created);
  if (!k) return kErrorInvalidHandle;
  if (created) {
    // Kept now when it can be; otherwise with the next change, which reports the error.
    files_.KeyMade(JournalRecord(root, stored, nullptr));
  }
  *key = NewKeyHandle(k, root, stored);
  return kErrorSuccess;
}

uint32_t RegistryKeys::OpenKey(RegRoot root, const Text& path, KeyHandle* key) {
  if (!key) return kErrorInvalidParameter;
  if (!path.empty() && path[0] == u'\\') return kErrorBadPathname;
  // Checked apart from the key, so that an unknown root is told from a missing key.
  if (!store_.Root(root)) return kErrorInvalidHandle;
  const Text stored = StoredKeyPath(root, path);
  RegistryStore::Key* k = store_.Open(root, stored);
  if (!k) return kErrorFileNotFound;
  *key = NewKeyHandle(k, root, stored);
  return kErrorSuccess;
}

uint32_t RegistryKeys::QueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return kErrorInvalidHandle;
  const RegistryStore::Value* v = it->second.key->FindValue(name);
  if (!v) return kErrorFileNotFound;
  // The name is looked up first: a missing value is reported as not found even when `size` is
  // null.
  if (data && !size) return kErrorInvalidParameter;
  if (type) *type = v->type;
  const auto length = static_cast<uint32_t>(v->data.size());
  if (data) {
    // A 6-byte value and a 4-byte buffer give size 6 and kErrorMoreData; the type is already set,
    // the buffer untouched.
    if (*size < length) {
      *size = length;
      return kErrorMoreData;
    }
    std::copy(v->data.begin(), v->data.end(), data);
  }
  if (size) *size = length;
  return kErrorSuccess;
}

uint32_t RegistryKeys::SetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return kErrorInvalidHandle;
  if (!data && size) return kErrorNoAccess;
  const KeyOpen& open = it->second;
  // Null data gets here only with size 0 and makes an empty value.
  RegistryStore::Value value{name, type, std::vector<uint8_t>(data, data + (data ? size : 0))};
  // Kept before it is made: a value set outlives the process, one refused changes nothing.
  if (uint32_t error = files_.Append(JournalRecord(open.root, open.path, &value))) return error;
  SetInMemory(*open.key, std::move(value));
  return kErrorSuccess;
}

uint32_t RegistryKeys::CloseKey(KeyHandle key) {
  // The handle is gone from here on, even when the append below reports an error.
  if (!keys_.erase(key)) return kErrorInvalidHandle;
  return files_.Append({});  // the records of keys made whose append failed
}

}  // namespace kestu::sim
