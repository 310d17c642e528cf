// The filter service's own name look-ups: one query of type A to one given DNS server, waiting
// at most kDnsWaitTime. The machine's resolver and its configured servers are never asked.
#pragma once

#include <chrono>
#include <string>

#include "foundation/AresChannel.h"

namespace morvane {

inline constexpr std::chrono::milliseconds kDnsWaitTime{2500};

// The text of the first answer record to an A query for hostName sent to server (a numeric
// IPv4 or IPv6 address, port kDnsPort): the dotted address of an A record, the target name of an
// alias. Throws EDnsResolverError, its message naming the reason, when the server text is no
// address, the server does not answer in time, answers with an error code or without a record,
// or its answer cannot be read. Safe from any thread; each call has its own channel.
std::string FirstAnswerText(const std::string& server, const std::string& hostName);

}  // namespace morvane
