// The input as the registry database of a private machine, opened afresh: every key found is
// walked and its values read, then a value is written, read back and deleted, and a key made
// and deleted. Beyond the sanitizers' checks: a file that does not open as a database is never
// written and every call on it fails, a read that fails leaves the caller's value as it was,
// and a write that fails leaves the value as it was.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "platform/testing/Fuzzing.h"

// Every input is a registry of its own, and a damaged one is reported: the reports go to the
// private machine's event log only, not to this machine's system log.
extern "C" void syslog(int, const char*, ...) {}

namespace {

using namespace platform;
using platform::testing::FuzzRequire;

constexpr size_t kMostKeys = 64;
const RegValue kUntouched = RegValue::String("untouched");

void ReadValues(Registry& registry, RegRoot root, const std::string& path) {
  for (const auto& [name, value] : registry.Values(root, path)) {
    value.AsDword();
    value.AsQword();
    value.AsMultiString();
    RegValue read = kUntouched;
    const RegStatus status = registry.ReadValue(root, path, name, read);
    FuzzRequire(status == RegStatus::Ok || read == kUntouched,
                "a failed read leaves the value as it was");
  }
}

// Walks the keys below `path`, at most kMostKeys of them.
void Walk(Registry& registry, RegRoot root, const std::string& path, size_t& keys) {
  if (++keys > kMostKeys) return;
  ReadValues(registry, root, path);
  for (const std::string& name : registry.SubKeyNames(root, path)) {
    Walk(registry, root, path.empty() ? name : path + "\\" + name, keys);
  }
}

std::string Written(Registry& registry) {
  RegValue value = kUntouched;
  registry.ReadValue(RegRoot::LocalMachine, "SOFTWARE\\Fuzz", "Written", value);
  return value.data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::testing::FuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = SystemPaths::RegistryFile();
  for (const char* end : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file + end);
  std::filesystem::remove(SystemPaths::EventLogFile());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const platform::testing::TempRoot& machine = platform::testing::FuzzMachine();
  machine.WriteFile(file.substr(machine.Path().size()), bytes);

  Registry registry(file);
  const bool opened = registry.KeyExists(RegRoot::LocalMachine, "");
  size_t keys = 0;
  Walk(registry, RegRoot::LocalMachine, "", keys);
  Walk(registry, RegRoot::Users, "", keys);

  const std::string before = Written(registry);
  const RegStatus written = registry.WriteValue(RegRoot::LocalMachine, "SOFTWARE\\Fuzz", "Written",
                                                RegValue::Binary("written"));
  const std::string after = Written(registry);
  FuzzRequire(written == RegStatus::Ok ? after == "written" : after == before,
              "a write is whole or not at all");
  registry.DeleteValue(RegRoot::LocalMachine, "SOFTWARE\\Fuzz", "Written");
  const RegStatus created = registry.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\Fuzz\\Key");
  const RegStatus deleted = registry.DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\Fuzz");

  if (!opened) {
    FuzzRequire(written == RegStatus::Failed && created == RegStatus::Failed &&
                    deleted == RegStatus::Failed && keys == 2,
                "a registry that does not open answers nothing");
    FuzzRequire(platform::testing::ReadFile(file) == bytes, "a damaged registry is not written");
  }
  return 0;
}
