// Fuzz target: the simulated registry's .reg loader over arbitrary text.
//
// Whatever the loader made of the input is saved as a regedit export and loaded into an
// empty registry: the second registry must hold exactly the same keys (names as written, in
// the same order) and values (names, types, data, in the same order), and saving it again
// must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/os/sim/SimRegistry.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kestu::fuzz {
namespace {

using sim::RegistryStore;

constexpr RegRoot kRoots[] = {RegRoot::ClassesRoot, RegRoot::CurrentUser, RegRoot::LocalMachine, RegRoot::Users};

void CheckSameKey(const RegistryStore::Key& a, const RegistryStore::Key& b, const std::string& path) {
  Check(a.name == b.name, "key " + path + " came back as " + Show(b.name));
  Check(a.values.size() == b.values.size(), "key " + path + " has " + std::to_string(a.values.size()) +
                                                " values, reloaded " + std::to_string(b.values.size()));
  for (size_t i = 0; i < a.values.size(); ++i) {
    const RegistryStore::Value& x = a.values[i];
    const RegistryStore::Value& y = b.values[i];
    const std::string where = "value " + Show(x.name) + " of " + path;
    Check(x.name == y.name, where + " came back named " + Show(y.name));
    Check(x.type == y.type, where + " came back as type " + std::to_string(y.type));
    Check(x.data == y.data, where + " came back with other data");
  }
  Check(a.subkeys.size() == b.subkeys.size(), "key " + path + " has " + std::to_string(a.subkeys.size()) +
                                                  " subkeys, reloaded " + std::to_string(b.subkeys.size()));
  for (size_t i = 0; i < a.subkeys.size(); ++i)
    CheckSameKey(*a.subkeys[i], *b.subkeys[i], path + "\\" + ToUtf8(a.subkeys[i]->name));
}

}  // namespace
}  // namespace kestu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestu;
  using namespace kestu::fuzz;

  RegistryStore loaded;
  loaded.Import(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string saved = loaded.Export();

  RegistryStore reloaded;
  Check(reloaded.Import(saved).empty(), "the saved export does not read back as an export");
  for (RegRoot root : kRoots)
    CheckSameKey(*loaded.Root(root), *reloaded.Root(root), "root " + std::to_string(static_cast<uint32_t>(root)));
  Check(reloaded.Export() == saved, "saving the reloaded registry gives other bytes");
  return 0;
}
