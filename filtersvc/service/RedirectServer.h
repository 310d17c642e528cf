// The DNS server that redirected queries go to, as the settings name it: DnsServer and the
// IPv6 server with their port, and the redirect address parsed from them. The start sets them
// up and the 15-second pass again while `RELOADRDDNS` is set. Service thread.
#pragma once

#include <optional>
#include <string>

#include "netfilter/packetfilter/SocketAddress.h"

namespace morvane {

// "address:port", "[address]:port" (IPv6), or an address alone (port 0), in the form given to
// the packet filter; nothing for any other text.
std::optional<talvolib::SocketAddress> ParseSocketAddress(const std::string& text, int family);

// DnsServer gets ":" and the port unless it holds a ":" already; a non-blank IPv6 server is
// put in brackets with ":" and the port.
void AppendDnsServerPort(const std::string& port);

// DnsServer as an IPv4 address, else the IPv6 server as an IPv6 address; nothing when neither
// parses.
std::optional<talvolib::SocketAddress> ParseRedirectAddress();

}  // namespace morvane
