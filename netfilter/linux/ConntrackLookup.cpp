/*
 * Looks up and deletes entries of the kernel's connection tracking table over an nfnetlink socket
 * that Open must make valid first; every other method returns none or false without it. Each
 * request carries an nfgenmsg naming the address family, followed by nested tuple attributes that
 * PutTuple builds. Exchange hands each reply payload to a callback. The callback skips the
 * nfgenmsg and walks the attributes, and TupleEnds and TupleProtocol read the tuples.
 * ForgetDnsRedirects first dumps the whole table for each family, then deletes the matching flows
 * one request at a time once that dump has ended.
 */
#include "netfilter/linux/ConntrackLookup.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "netfilter/linux/Netlink.h"

namespace netfilter {
namespace {

// The bytes of value as they lie in memory, so ports already in network order go out unchanged;
// the span points into value and lasts only as long as it.
template <class Value>
std::span<const std::uint8_t> Raw(const Value& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

// Both ends of a tuple attribute's content.
std::optional<OriginalFlow> TupleEnds(std::span<const std::uint8_t> tuple, int family) {
  // Both ends start with the family and its sockaddr length, so the attributes only have to fill
  // in addresses and ports.
  OriginalFlow flow;
  for (SystemAddress* end : {&flow.source, &flow.destination}) {
    end->storage.ss_family = static_cast<sa_family_t>(family);
    end->length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  }
  // Bits are 1 for the source address, 2 for the destination address, 4 for the source port and 8
  // for the destination port; a tuple without ports (no port attributes) ends at 3 and yields
  // none.
  int found = 0;  // one bit for each of the four parts
  ForEachAttribute(tuple, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    if (type == CTA_TUPLE_IP) {
      ForEachAttribute(value, [&](std::uint16_t ipType, std::span<const std::uint8_t> ip) {
        const bool source = ipType == (family == AF_INET ? CTA_IP_V4_SRC : CTA_IP_V6_SRC);
        const bool destination = ipType == (family == AF_INET ? CTA_IP_V4_DST : CTA_IP_V6_DST);
        if (!source && !destination) return;
        std::span<std::uint8_t> address = (source ? flow.source : flow.destination).address();
        // An address whose size does not fit the family, say 16 bytes for AF_INET, is skipped and
        // leaves its bit unset.
        if (ip.size() != address.size()) return;
        std::memcpy(address.data(), ip.data(), ip.size());
        found |= source ? 1 : 2;
      });
    } else if (type == CTA_TUPLE_PROTO) {
      ForEachAttribute(value, [&](std::uint16_t protoType, std::span<const std::uint8_t> proto) {
        const bool source = protoType == CTA_PROTO_SRC_PORT;
        if ((!source && protoType != CTA_PROTO_DST_PORT) || proto.size() != 2) return;
        std::uint16_t port;
        std::memcpy(&port, proto.data(), 2);
        (source ? flow.source : flow.destination).setNetworkPort(port);
        found |= source ? 4 : 8;
      });
    }
  });
  if (found != 15) return std::nullopt;
  return flow;
}

// The protocol number a tuple attribute's content names; 0 when it names none.
int TupleProtocol(std::span<const std::uint8_t> tuple) {
  int protocol = 0;
  ForEachAttribute(tuple, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    if (type != CTA_TUPLE_PROTO) return;
    ForEachAttribute(value, [&](std::uint16_t protoType, std::span<const std::uint8_t> proto) {
      // Only a one-byte number counts; if several appear, the last one wins.
      if (protoType == CTA_PROTO_NUM && proto.size() == 1) protocol = proto[0];
    });
  });
  return protocol;
}

bool IsLoopback(const SystemAddress& address) {
  std::span<const std::uint8_t> bytes = address.address();
  if (address.family() == AF_INET) return bytes[0] == 127;
  static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(bytes.begin(), bytes.end(), std::begin(kLoopback6));
}

nfgenmsg FamilyHeader(int family) {
  nfgenmsg header{};
  header.nfgen_family = static_cast<std::uint8_t>(family);
  header.version = NFNETLINK_V0;
  return header;
}

// A tuple attribute of the given type: protocol from source to destination.
void PutTuple(NetlinkRequest& request, std::uint16_t type, int protocol,
              const SystemAddress& source, const SystemAddress& destination) {
  const bool v4 = source.family() == AF_INET;
  // The nesting is type { IP { src, dst }, PROTO { num, sport, dport } }, and each Begin is closed
  // by the matching End.
  request.Begin(type);
  request.Begin(CTA_TUPLE_IP);
  request.Put(v4 ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, source.address());
  request.Put(v4 ? CTA_IP_V4_DST : CTA_IP_V6_DST, destination.address());
  request.End();
  request.Begin(CTA_TUPLE_PROTO);
  request.Put(CTA_PROTO_NUM, Raw(static_cast<std::uint8_t>(protocol)));
  request.Put(CTA_PROTO_SRC_PORT, Raw(source.networkPort()));
  request.Put(CTA_PROTO_DST_PORT, Raw(destination.networkPort()));
  request.End();
  request.End();
}

}  // namespace

bool ConntrackLookup::Open() {
  socket_ = OpenNetlink(NETLINK_NETFILTER);
  return socket_.valid();
}

std::optional<OriginalFlow> ConntrackLookup::Original(int protocol, const SystemAddress& peer,
                                                      const SystemAddress& local) {
  const int family = peer.family();
  // Both addresses must be of one family, IPv4 or IPv6, since a tuple holds addresses of a single
  // family.
  if (!socket_.valid() || family != local.family() || (family != AF_INET && family != AF_INET6)) {
    return std::nullopt;
  }
  // The subsystem goes in the high byte and the message in the low one: CTNETLINK (1) << 8 | GET
  // (1) gives 0x101.
  NetlinkRequest request((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET, 0,
                         Raw(FamilyHeader(family)));
  // Seen from the reply direction the redirected flow runs from our address to the program as
  // translated; the kernel finds the flow by either of its tuples.
  PutTuple(request, CTA_TUPLE_REPLY, protocol, local, peer);

  std::optional<OriginalFlow> flow;
  // A payload shorter than nfgenmsg is ignored; if a reply carries more than one original tuple,
  // the last one parsed is kept.
  bool answered = Exchange(socket_.get(), request, [&](std::uint16_t, auto payload) {
    if (payload.size() < sizeof(nfgenmsg)) return;
    ForEachAttribute(payload.subspan(sizeof(nfgenmsg)),
                     [&](std::uint16_t type, std::span<const std::uint8_t> value) {
                       if (type == CTA_TUPLE_ORIG) flow = TupleEnds(value, family);
                     });
  });
  // A failed exchange yields none even when a flow was already parsed.
  return answered ? flow : std::nullopt;
}

std::optional<OriginalFlow> ConntrackLookup::Redirected(const SystemAddress& source,
                                                        const SystemAddress& local) {
  std::optional<OriginalFlow> flow = Original(IPPROTO_UDP, source, local);
  // When the original destination is local itself, the datagram was sent straight to this port
  // rather than redirected here.
  if (!flow || flow->destination.SameEndpoint(local)) return std::nullopt;
  return flow;
}

bool ConntrackLookup::Forget(const OriginalFlow& flow) {
  const int family = flow.source.family();
  if (!socket_.valid() || family != flow.destination.family() ||
      (family != AF_INET && family != AF_INET6)) {
    return false;
  }
  // NLM_F_ACK makes the kernel answer even a successful delete, so Exchange can report whether the
  // flow existed.
  NetlinkRequest erase((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE, NLM_F_ACK,
                       Raw(FamilyHeader(family)));
  PutTuple(erase, CTA_TUPLE_ORIG, IPPROTO_UDP, flow.source, flow.destination);
  return Exchange(socket_.get(), erase, [](std::uint16_t, std::span<const std::uint8_t>) {});
}

bool ConntrackLookup::ForgetDnsRedirects(std::uint16_t keepPort) {
  if (!socket_.valid()) return false;
  // Both ports are kept in network order, to compare directly with networkPort().
  const std::uint16_t dns = htons(53);
  const std::uint16_t kept = htons(keepPort);
  bool listed = true;
  for (const int family : {AF_INET, AF_INET6}) {
    const nfgenmsg header = FamilyHeader(family);
    NetlinkRequest dump((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET, NLM_F_DUMP, Raw(header));
    // The original tuples of the flows to delete, as the kernel gave them; the kernel's table
    // bounds their number.
    std::vector<std::vector<std::uint8_t>> stale;
    // The results of both dumps are ANDed: a failed IPv4 dump still lets the IPv6 flows be listed
    // and deleted, but the method returns false.
    listed &= Exchange(socket_.get(), dump, [&](std::uint16_t, auto payload) {
      if (payload.size() < sizeof(nfgenmsg)) return;
      // Points into the payload, so it is copied at 263 before the callback returns.
      std::span<const std::uint8_t> originalTuple;
      std::optional<OriginalFlow> original, reply;
      ForEachAttribute(payload.subspan(sizeof(nfgenmsg)),
                       [&](std::uint16_t type, std::span<const std::uint8_t> value) {
                         if (type == CTA_TUPLE_ORIG) {
                           originalTuple = value;
                           original = TupleEnds(value, family);
                         } else if (type == CTA_TUPLE_REPLY) {
                           reply = TupleEnds(value, family);
                         }
                       });
      // A flow needs both tuples complete and UDP as its protocol.
      if (!original || !reply || TupleProtocol(originalTuple) != IPPROTO_UDP) return;
      // Redirected: the answers come from a port of this machine, not the one asked.
      const std::uint16_t relay = reply->source.networkPort();
      if (original->destination.networkPort() != dns || relay == dns || relay == kept ||
          !IsLoopback(reply->source)) {
        return;
      }
      stale.emplace_back(originalTuple.begin(), originalTuple.end());
    });
    // The deletes run only after the dump's Exchange has returned, each one as a request of its
    // own on the same socket.
    for (const std::vector<std::uint8_t>& tuple : stale) {
      NetlinkRequest erase((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE, NLM_F_ACK,
                           Raw(header));
      // The kernel's own tuple bytes go back unchanged as a nested attribute, so the delete names
      // exactly the listed flow.
      erase.Put(CTA_TUPLE_ORIG | NLA_F_NESTED, tuple);
      // A flow that ended since the listing is gone already.
      Exchange(socket_.get(), erase, [](std::uint16_t, std::span<const std::uint8_t>) {});
    }
  }
  return listed;
}

}  // namespace netfilter
