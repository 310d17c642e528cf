#include "netfilter/tls/TlsInterception.h"

namespace netfilter {

std::unique_ptr<TlsInterception> OpenTlsInterception(const std::filesystem::path&,
                                                     const std::string&, std::string& error) {
  error = "HTTPS interception is not built yet";
  return nullptr;
}

std::optional<std::string> ClientHelloServerName(std::string_view, bool& noClientHello) {
  noClientHello = true;
  return std::nullopt;
}

}  // namespace netfilter
