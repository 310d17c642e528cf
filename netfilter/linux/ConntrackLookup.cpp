#include "netfilter/linux/ConntrackLookup.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <netinet/in.h>

#include <cstring>
#include <span>

#include "netfilter/linux/Netlink.h"

namespace netfilter {
namespace {

template <class Value>
std::span<const std::uint8_t> Raw(const Value& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

// The destination of a tuple attribute's content.
std::optional<SystemAddress> TupleDestination(std::span<const std::uint8_t> tuple, int family) {
  SystemAddress result;
  result.storage.ss_family = static_cast<sa_family_t>(family);
  bool hasAddress = false;
  bool hasPort = false;
  std::span<std::uint8_t> address = result.address();
  ForEachAttribute(tuple, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    if (type == CTA_TUPLE_IP) {
      ForEachAttribute(value, [&](std::uint16_t ipType, std::span<const std::uint8_t> ip) {
        bool wanted = family == AF_INET ? ipType == CTA_IP_V4_DST : ipType == CTA_IP_V6_DST;
        if (wanted && ip.size() == address.size()) {
          std::memcpy(address.data(), ip.data(), ip.size());
          hasAddress = true;
        }
      });
    } else if (type == CTA_TUPLE_PROTO) {
      ForEachAttribute(value, [&](std::uint16_t protoType, std::span<const std::uint8_t> proto) {
        if (protoType == CTA_PROTO_DST_PORT && proto.size() == 2) {
          std::uint16_t port;
          std::memcpy(&port, proto.data(), 2);
          result.setNetworkPort(port);
          hasPort = true;
        }
      });
    }
  });
  if (!hasAddress || !hasPort) return std::nullopt;
  result.length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  return result;
}

}  // namespace

bool ConntrackLookup::Open() {
  socket_ = OpenNetlink(NETLINK_NETFILTER);
  return socket_.valid();
}

std::optional<SystemAddress> ConntrackLookup::OriginalDestination(const SystemAddress& source,
                                                                  const SystemAddress& local) {
  int family = source.family();
  if (!socket_.valid() || family != local.family() || (family != AF_INET && family != AF_INET6)) {
    return std::nullopt;
  }
  nfgenmsg header{};
  header.nfgen_family = static_cast<std::uint8_t>(family);
  header.version = NFNETLINK_V0;
  NetlinkRequest request((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET, 0, Raw(header));
  // Seen from the reply direction the redirected flow runs from our address to the program;
  // the kernel finds the flow by either of its tuples.
  request.Begin(CTA_TUPLE_REPLY);
  request.Begin(CTA_TUPLE_IP);
  request.Put(family == AF_INET ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, local.address());
  request.Put(family == AF_INET ? CTA_IP_V4_DST : CTA_IP_V6_DST, source.address());
  request.End();
  request.Begin(CTA_TUPLE_PROTO);
  request.Put(CTA_PROTO_NUM, Raw(static_cast<std::uint8_t>(IPPROTO_UDP)));
  request.Put(CTA_PROTO_SRC_PORT, Raw(local.networkPort()));
  request.Put(CTA_PROTO_DST_PORT, Raw(source.networkPort()));
  request.End();
  request.End();

  std::optional<SystemAddress> destination;
  bool answered = Exchange(socket_.get(), request, [&](std::uint16_t, auto payload) {
    if (payload.size() < sizeof(nfgenmsg)) return;
    ForEachAttribute(payload.subspan(sizeof(nfgenmsg)),
                     [&](std::uint16_t type, std::span<const std::uint8_t> value) {
                       if (type == CTA_TUPLE_ORIG) destination = TupleDestination(value, family);
                     });
  });
  if (!answered || !destination || destination->SameEndpoint(local)) return std::nullopt;
  return destination;
}

}  // namespace netfilter
