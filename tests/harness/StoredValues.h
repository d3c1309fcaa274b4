// What a test reads back from the machine's registry, through the port.
#pragma once

#include <cstdint>
#include <string>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

// A value under HKEY_LOCAL_MACHINE as stored.
struct StoredValue {
  bool present = false;
  uint32_t type = kRegNone;
  std::string text;  // UTF-8, up to the first NUL
};

inline StoredValue ReadValue(WindowsServices& os, TextView keyPath, TextView name) {
  StoredValue value;
  KeyHandle key = 0;
  if (os.RegOpenKey(RegRoot::LocalMachine, Text(keyPath), &key) != kErrorSuccess) return value;
  uint32_t size = 0;
  if (os.RegQueryValue(key, Text(name), &value.type, nullptr, &size) == kErrorSuccess) {
    Text data((size + 1) / 2, u'\0');
    value.present = os.RegQueryValue(key, Text(name), &value.type, reinterpret_cast<uint8_t*>(data.data()), &size) ==
                    kErrorSuccess;
    value.text = ToUtf8(data.substr(0, data.find(u'\0')));
  }
  os.RegCloseKey(key);
  return value;
}

}  // namespace kestu
