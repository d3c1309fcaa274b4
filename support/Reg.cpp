#include "support/Reg.h"

#include <vector>

#include "support/Errors.h"
#include "support/os/OwnedHandles.h"

namespace kestu {
namespace {

// One opened key, closed on every way out.
class OpenedKey {
 public:
  OpenedKey(WindowsServices& os, RegRoot root, const Text& key, bool canCreate) : key_(os) {
    Text path = (!key.empty() && key.front() == u'\\') ? key.substr(1) : key;
    KeyHandle handle = 0;
    status_ = (canCreate && !path.empty()) ? os.RegCreateKey(root, path, &handle) : os.RegOpenKey(root, path, &handle);
    if (status_ == kErrorSuccess) key_.Adopt(handle);
  }

  bool IsOpen() const { return key_.IsOpen(); }
  uint32_t Status() const { return status_; }
  KeyHandle Handle() const { return key_.Get(); }

 private:
  OwnedKey key_;
  uint32_t status_ = kErrorSuccess;
};

bool ValueExists(WindowsServices& os, KeyHandle key, const Text& name) {
  uint32_t type = 0;
  uint32_t size = 0;
  return os.RegQueryValue(key, name, &type, nullptr, &size) == kErrorSuccess;
}

void WriteText(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name,
               const Text& value, uint32_t type) {
  OpenedKey opened(os, root, key, canCreate);
  if (!opened.IsOpen()) return;
  // UTF-16LE characters and one terminating NUL.
  const std::string data = ToUtf16Le(value + u'\0');
  if (os.RegSetValue(opened.Handle(), name, type, reinterpret_cast<const uint8_t*>(data.data()),
                     static_cast<uint32_t>(data.size())) != kErrorSuccess)
    throw ERegistryException(u"Failed to set data for '" + name + u"'");
}

bool IsTextType(uint32_t type) { return type == kRegSz || type == kRegExpandSz; }

// The state of `name` under an opened (or refused) key, with its type and data size.
RegTextState Kind(WindowsServices& os, const OpenedKey& opened, const Text& name, uint32_t* size) {
  if (!opened.IsOpen())
    return opened.Status() == kErrorFileNotFound ? RegTextState::Absent : RegTextState::Unknown;
  uint32_t type = 0;
  const uint32_t status = os.RegQueryValue(opened.Handle(), name, &type, nullptr, size);
  if (status == kErrorFileNotFound) return RegTextState::Absent;
  if (status != kErrorSuccess) return RegTextState::Unknown;
  return IsTextType(type) ? RegTextState::Text : RegTextState::NotText;
}

// The text up to its first NUL.
Text DecodeText(const std::vector<uint8_t>& data, uint32_t size) {
  Text text = FromUtf16Le(data.data(), size);
  return text.substr(0, text.find(u'\0'));
}

}  // namespace

RegTextState RegTextKind(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name) {
  OpenedKey opened(os, root, key, canCreate);
  uint32_t size = 0;
  return Kind(os, opened, name, &size);
}

RegText RegReadText(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name) {
  OpenedKey opened(os, root, key, canCreate);
  uint32_t size = 0;
  RegText result;
  result.state = Kind(os, opened, name, &size);
  if (result.state != RegTextState::Text || size == 0) return result;
  std::vector<uint8_t> data(size + 2, 0);
  uint32_t type = 0;
  if (os.RegQueryValue(opened.Handle(), name, &type, data.data(), &size) != kErrorSuccess)
    throw ERegistryException(u"Failed to get data for '" + name + u"'");
  // Changed under our feet between the two queries: what is there now is what counts.
  if (!IsTextType(type)) result.state = RegTextState::NotText;
  else result.text = DecodeText(data, size);
  return result;
}

bool RegValueExists(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name) {
  OpenedKey opened(os, root, key, canCreate);
  return opened.IsOpen() && ValueExists(os, opened.Handle(), name);
}

Text RegReadString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name) {
  OpenedKey opened(os, root, key, canCreate);
  if (!opened.IsOpen()) return Text();
  uint32_t type = 0;
  uint32_t size = 0;
  if (os.RegQueryValue(opened.Handle(), name, &type, nullptr, &size) != kErrorSuccess || size == 0) return Text();

  std::vector<uint8_t> data(size + 2, 0);
  if (os.RegQueryValue(opened.Handle(), name, &type, data.data(), &size) != kErrorSuccess)
    throw ERegistryException(u"Failed to get data for '" + name + u"'");
  if (type != kRegSz && type != kRegExpandSz) throw ERegistryException(u"Invalid data type for '" + name + u"'");

  return DecodeText(data, size);
}

void RegWriteString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name,
                    const Text& value) {
  WriteText(os, root, key, canCreate, name, value, kRegSz);
}

void RegWriteExpandString(WindowsServices& os, RegRoot root, const Text& key, bool canCreate, const Text& name,
                          const Text& value) {
  WriteText(os, root, key, canCreate, name, value, kRegExpandSz);
}

}  // namespace kestu
