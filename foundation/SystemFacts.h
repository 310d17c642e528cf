// Facts about the machine used in log lines, reports and the LAN beacon.
#pragma once

#include <string>

namespace morvane {

// The user at the machine's console or display as "HOST\name". Throws std::runtime_error when
// nobody is logged on there; callers substitute "System".
std::string GetInteractiveUser();

// The first IPv4 address of the machine's first adapter that has one (loopback is no adapter);
// empty when there is none.
std::string GetLocalIP();

// The machine's NetBIOS-style name: the host name upper-cased, cut at the first "." and to 15
// characters; empty when it cannot be read.
std::string GetMachineName();

}  // namespace morvane
