// How a redirected flow was first made: the kernel's connection tracking, asked over netlink,
// knows the program's own address and port and its destination before the table's address
// translation changed them.
#pragma once

#include <cstdint>
#include <optional>

#include "netfilter/linux/SystemAddress.h"
#include "platform/FileDescriptor.h"

namespace netfilter {

// A flow's two ends as the program made it.
struct OriginalFlow {
  SystemAddress source;
  SystemAddress destination;
};

// One netlink socket; used by one thread at a time.
class ConntrackLookup {
 public:
  // False when connection tracking cannot be asked (no right, or no support in the kernel).
  bool Open();

  // The flow of protocol (IPPROTO_TCP or IPPROTO_UDP) that arrived at local (an address of
  // ours) from peer, as the program made it; none when connection tracking does not know it.
  // The translation may have given the program's side another port than the one it chose.
  std::optional<OriginalFlow> Original(int protocol, const SystemAddress& peer,
                                       const SystemAddress& local);

  // The UDP flow whose datagram arrived at local from source after a redirect, as the program
  // made it; none when the flow is unknown or was not redirected (sent to local itself).
  std::optional<OriginalFlow> Redirected(const SystemAddress& source, const SystemAddress& local);

  // Deletes the tracked UDP flow the program made as flow says. False when the kernel could not
  // be asked or knew no such flow.
  bool Forget(const OriginalFlow& flow);

  // Deletes the tracked UDP flows to port 53 that were redirected to a loopback port other than
  // keepPort (0 keeps none). Once the relay that port belonged to is gone, such a flow carries
  // its program's next queries to a port nobody reads, for as long as the program keeps its
  // source port. False when the flows could not be listed.
  bool ForgetDnsRedirects(std::uint16_t keepPort);

 private:
  platform::FileDescriptor socket_;
};

}  // namespace netfilter
