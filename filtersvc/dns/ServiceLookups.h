// The filter service's look-ups of its own hosts, each through the DNS server it is given
// (FirstAnswerText: one A query, 2500 ms). None raises.
#pragma once

#include <string>

namespace morvane {

// The maker's hosts that only the filter service names.
inline constexpr const char* FilteringDnsHost = "filterdns.kelderan.example";
inline constexpr const char* RedirectTestHost = "www.kelderan.example";

// The first answer for the name; when that is not a dotted IPv4 address (an alias), the first
// answer for that text, asked the same way. "" on any error.
std::string ResolveAddr(const std::string& server, const std::string& hostName);
// ResolveAddr of the block-page host (BlockHost).
std::string GetBlockIP(const std::string& server);
// The first answer for the report server's name, with no second look-up. On error "" and a
// debug line naming the server and the error.
std::string GetFlagServer(const std::string& server);
// True when the server gives a non-blank first answer for RedirectTestHost. On error a debug
// line and false.
bool CheckDNSRedirect(const std::string& server);

// The report server's name as stored (`FHost`, Base64; the maker's report server by default).
std::string ReportServerName();

}  // namespace morvane
