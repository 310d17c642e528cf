// The suspend command: a datagram to UDP port 5151 that names this machine by its machine id
// anywhere in its text and carries "[" + the ScrambledInt text of a number of minutes + "]".
// Filtering then stays off until that many minutes from now (SuspendUntil, in memory only); 0,
// or a minutes text that does not decode (-1), ends a suspension. Nothing is answered. Since
// anyone who hears the LAN beacon knows the machine id, and every user of the machine can read
// it, a command counts only from another host of the subnet of one of the machine's adapters,
// or from this machine itself when a program of root sent it.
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

// From this machine (127.0.0.0/8 or an IPv4 address of one of its adapters as they are now)
// only from root's programs, so a child's program cannot turn its own filtering off: the Linux
// driver's table lets no other user's datagram reach the port and marks root's when they are
// sent (the mark); a datagram without it was sent while no such table was in force, and counts
// when every socket that could have sent it belongs to root (a sender that has closed its
// socket already is not found, and not taken). From another host, from inside the subnet of
// one of those addresses.
bool SuspendSenderAllowed(const sockaddr_in& sender, std::uint32_t mark);

// The listener's handler, on the listener's thread: moves SuspendUntil when the datagram is a
// command for this machine from an allowed sender; anything else changes nothing. Never
// raises.
void IdUDPServer1UDPRead(std::string_view datagram, const sockaddr_in& from, std::uint32_t mark);

}  // namespace morvane
