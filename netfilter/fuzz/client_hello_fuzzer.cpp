// The server name of a ClientHello, from bytes off the network. Beyond the sanitizers' checks: a
// name is one a certificate could carry the text of, and every cut of the input either asks for
// more bytes or gives the same answer as the whole input, since the driver asks again as bytes
// arrive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netfilter/tls/TlsInterception.h"
#include "platform/testing/Fuzzing.h"

using platform::testing::FuzzRequire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const uint8_t cut = input.TakeByte();
  const std::string_view bytes = input.Rest();

  bool noClientHello = false;
  const std::optional<std::string> name = netfilter::ClientHelloServerName(bytes, noClientHello);
  FuzzRequire(!(name && noClientHello), "a name comes only from a ClientHello");
  if (name) FuzzRequire(name->size() <= 255, "a host name is at most 255 bytes");

  const std::string_view prefix = bytes.substr(0, bytes.size() * cut / 256);
  bool prefixNoClientHello = false;
  const std::optional<std::string> prefixName =
      netfilter::ClientHelloServerName(prefix, prefixNoClientHello);
  const bool prefixWantsMore = !prefixName && !prefixNoClientHello;
  FuzzRequire(prefixWantsMore || (prefixName == name && prefixNoClientHello == noClientHello),
              "a cut of the input asks for more or answers as the whole");
  return 0;
}
