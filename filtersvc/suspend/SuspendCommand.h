// The suspend command: a datagram to UDP port 5151 that names this machine by its machine id
// anywhere in its text and carries "[" + the ScrambledInt text of a number of minutes + "]".
// Filtering then stays off until that many minutes from now (SuspendUntil, in memory only); 0,
// or a minutes text that does not decode (-1), ends a suspension. Nothing is answered. Since anyone who hears the LAN beacon knows the machine id, a command counts only
// from loopback or from the subnet of one of the machine's own adapters.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "foundation/NumberRange.h"

namespace morvane {

inline constexpr int kSuspendPort = 5151;
// The minutes a command may carry: -1 (no number) to a day. Anything else is ignored: one
// datagram must not turn filtering off for good, nor wrap the end time round.
inline constexpr NumberRange kSuspendMinutes{-1, 1440};

// From 127.0.0.0/8, or inside the subnet of an IPv4 address of one of the machine's adapters
// as they are now.
bool SuspendSenderAllowed(const in_addr& sender);

// The listener's handler, on the listener's thread: moves SuspendUntil when the datagram is a
// command for this machine from an allowed sender; anything else changes nothing. Never
// raises.
void IdUDPServer1UDPRead(std::string_view datagram, const sockaddr_in& from);

}  // namespace morvane
