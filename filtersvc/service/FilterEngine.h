// Opening and closing the packet and protocol filters for the filter service: the event tables
// that bring traffic to the service's handlers and the rules that choose that traffic. In
// parental mode (and with neither product) TCP connections to the filtered ports are filtered;
// in ad-blocker mode only DNS datagrams reach the service.
//
// StartFilter and StopFilter run on the service thread, one at a time. From the moment the
// driver is open its threads call the handlers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// The root certificate subject that HTTPS filtering gives the protocol library.
inline constexpr const char* kRootSSLCertSubject = "Morvane";

// The driver this machine calls for: "qvnf64" on a 64-bit system, else "qvnf32".
std::string DriverName();

// The ports of a comma-separated list, in order: each entry read as a whole number (blanks
// before it, a sign) and taken modulo 65536; other entries, empty ones included, skipped.
std::vector<uint16_t> PortListEntries(const std::string& list);

// Opens the filter: the per-socket lists, the protocol library with the service's handlers, the
// driver with the library's table (its TCP data and UDP datagram entries replaced), then the
// rules. False, with the attempt's activity lines, when the protocol library or the driver
// cannot be opened; nothing stays open then.
bool StartFilter();
// Closes both libraries, then frees the per-socket lists.
void StopFilter();

}  // namespace morvane
