// The registry calls of the simulated machine: open keys by handle over the registry held in
// memory (SimRegistry.h), every change kept in the registry's files before it is made
// (SimRegistryFiles.h). On a 64-bit machine the calls see the 32-bit view (RegistryViews.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/os/sim/SimMachineSettings.h"
#include "support/os/sim/SimRegistry.h"
#include "support/os/sim/SimRegistryFiles.h"

namespace kestu::sim {

class RegistryKeys {
 public:
  // Reads the registry of the machine folder (MachineFolderError when its files are not what
  // this machine writes).
  RegistryKeys(const std::string& machineFolder, MachineKind kind);

  // The port's registry calls, without the fault plan (the facade counts them): LSTATUS.
  uint32_t CreateKey(RegRoot root, const Text& path, KeyHandle* key);
  uint32_t OpenKey(RegRoot root, const Text& path, KeyHandle* key);
  uint32_t QueryValue(KeyHandle key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size);
  uint32_t SetValue(KeyHandle key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size);
  uint32_t CloseKey(KeyHandle key);

  // Where the registry stores the key that setup.exe names `path` below `root`.
  Text StoredKeyPath(RegRoot root, const Text& path) const;
  // The values of a new machine, set and folded into registry.reg: the Win32 error, 0 on success.
  uint32_t SetNewMachineValues(const std::vector<NewMachineValue>& values);
  const RegistryStore& Store() const { return store_; }
  RegistryFiles& Files() { return files_; }
  // Keys open (RegCreateKey/RegOpenKey without RegCloseKey).
  size_t OpenKeys() const { return keys_.size(); }

 private:
  KeyHandle NewKeyHandle(RegistryStore::Key* key, RegRoot root, const Text& path);

  MachineKind kind_;
  RegistryStore store_;
  RegistryFiles files_;
  struct KeyOpen {
    RegistryStore::Key* key;
    RegRoot root;
    Text path;  // as the key was opened, for its records
  };
  std::unordered_map<KeyHandle, KeyOpen> keys_;
  KeyHandle nextKey_ = 0x200;
};

}  // namespace kestu::sim
