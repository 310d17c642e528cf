// Firefox's policies.json as an administrator may have written it. Beyond the sanitizers'
// checks: a file the device was merged into gives back its very bytes when the device goes, and
// a file that takes no device says why.
#include <cstdint>
#include <optional>
#include <string>

#include "netfilter/tls/FirefoxPolicies.h"
#include "platform/testing/Fuzzing.h"

using platform::testing::FuzzRequire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const netfilter::SecurityDevice device{"morvane: system trust store", "/usr/lib/p11.so"};
  std::string error;
  const std::optional<std::string> merged = netfilter::WithSecurityDevice(file, device, error);
  if (!merged) {
    FuzzRequire(!error.empty(), "a refusal says why");
    std::optional<std::string> rest;
    netfilter::WithoutSecurityDevice(file, std::nullopt, device.name, rest, error);
    return 0;
  }
  std::optional<std::string> rest;
  FuzzRequire(netfilter::WithoutSecurityDevice(*merged, file, device.name, rest, error),
              "a merged file is read again");
  FuzzRequire(rest == file, "the file comes back byte for byte");
  return 0;
}
