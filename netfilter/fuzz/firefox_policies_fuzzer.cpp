// Firefox's policies.json as an administrator may have written it, with or without the device
// earlier versions merged. Beyond the sanitizers' checks: a file that is refused says why, a file
// taken is read again and holds the device no more, and a file the device was in before stays
// as it is.
#include <cstdint>
#include <optional>
#include <string>

#include "netfilter/tls/FirefoxPolicies.h"
#include "platform/testing/Fuzzing.h"

using platform::testing::FuzzRequire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::string device = "morvane: system trust store";
  std::string error;
  std::optional<std::string> rest;
  if (!netfilter::WithoutSecurityDevice(file, std::nullopt, device, rest, error)) {
    FuzzRequire(!error.empty(), "a refusal says why");
    return 0;
  }
  if (rest) {
    std::optional<std::string> again;
    FuzzRequire(netfilter::WithoutSecurityDevice(*rest, std::nullopt, device, again, error),
                "a file without the device is read again");
    FuzzRequire(again == rest, "the device is gone");
  }
  FuzzRequire(netfilter::WithoutSecurityDevice(file, file, device, rest, error) && rest == file,
              "a device that was there before stays");
  return 0;
}
