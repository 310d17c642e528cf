// Where a redirected datagram was first sent: the kernel's connection tracking, asked over
// netlink, knows the flow's destination before the redirect changed it.
#pragma once

#include <optional>

#include "netfilter/linux/SystemAddress.h"
#include "platform/FileDescriptor.h"

namespace netfilter {

// One netlink socket; used by one thread at a time.
class ConntrackLookup {
 public:
  // False when connection tracking cannot be asked (no right, or no support in the kernel).
  bool Open();

  // The destination that the program at source first sent to, for a UDP datagram that arrived
  // at local (an address of ours) after a redirect; none when the flow is unknown or was not
  // redirected (sent to local itself).
  std::optional<SystemAddress> OriginalDestination(const SystemAddress& source,
                                                   const SystemAddress& local);

 private:
  platform::FileDescriptor socket_;
};

}  // namespace netfilter
