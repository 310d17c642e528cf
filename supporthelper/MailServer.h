// The mail server of a domain, asked of one given DNS server: the support helper's check that a
// working DNS path to the maker's support exists before it builds a report.
#pragma once

#include <chrono>
#include <string>

namespace morvane {

inline constexpr std::chrono::milliseconds kMailServerWaitTime{5000};
// What a domain without a mail server reads as.
inline constexpr const char* kNoMailServer = "0.0.0.0";

// The most preferred MX host of the domain, or kNoMailServer when the server says the domain has
// none (or does not exist). Throws platform::DnsQueryError when the server is no address, does
// not answer within kMailServerWaitTime, answers with another error or unreadably.
std::string LookupMailServer(const std::string& DnsServer, const std::string& Domain);

}  // namespace morvane
