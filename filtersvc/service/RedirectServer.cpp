#include "filtersvc/service/RedirectServer.h"

#include <arpa/inet.h>

#include "filtersvc/state/FilterServiceState.h"
#include "foundation/zyString.h"

namespace morvane {

std::optional<talvolib::SocketAddress> ParseSocketAddress(const std::string& text, int family) {
  std::string address = text;
  std::string port = "0";
  if (family == AF_INET6 && !text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    address = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (family == AF_INET) {
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
      address = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  unsigned char parsed[16];
  if (inet_pton(family, address.c_str(), parsed) != 1) return std::nullopt;
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
    return std::nullopt;
  }
  return talvolib::SocketAddress::FromText(address, static_cast<uint16_t>(std::stoi(port)));
}

void AppendDnsServerPort(const std::string& port) {
  if (DnsServer.Get().find(':') == std::string::npos) DnsServer.Set(DnsServer.Get() + ":" + port);
  if (IsNotEmptyStr(DnsServer6.Get())) DnsServer6.Set("[" + DnsServer6.Get() + "]:" + port);
}

std::optional<talvolib::SocketAddress> ParseRedirectAddress() {
  if (auto address = ParseSocketAddress(DnsServer.Get(), AF_INET)) return address;
  return ParseSocketAddress(DnsServer6.Get(), AF_INET6);
}

}  // namespace morvane
