/*
 * Asks the kernel's sock_diag interface which socket owns an address pair. Socket fills an
 * inet_diag_req_v2 for TCP or UDP. It sends the request with Exchange on the netlink socket kept
 * in socket_, reopening it when invalid. The inode and uid come from an inet_diag_msg answer.
 */
#include "netfilter/linux/SockDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "netfilter/linux/Netlink.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace netfilter {
namespace {

bool IsUnset(const talvolib::SocketAddress& address) {
  return address.family() == 0;
}

// The address part in the diagnostics' form: IPv4 in the first word.
void CopyAddress(const talvolib::SocketAddress& address, __be32 (&to)[4]) {
  std::array<std::uint8_t, 16> raw = address.address();
  // The request starts zeroed, so an IPv4 address fills only the first word and the others stay
  // zero.
  std::memcpy(to, raw.data(), address.isIPv4() ? 4 : 16);
}

}  // namespace

SockDiag::SockDiag() : socket_(OpenNetlink(NETLINK_SOCK_DIAG)) {}

std::optional<KernelSocket> SockDiag::Socket(std::int32_t protocol,
                                             const talvolib::SocketAddress& local,
                                             const talvolib::SocketAddress& remote) {
  if (IsUnset(local)) return std::nullopt;
  inet_diag_req_v2 request{};
  request.sdiag_family = local.isIPv4() ? AF_INET : AF_INET6;
  // All state bits set, so sockets in any state match.
  request.idiag_states = ~0U;
  // No cookie, so the kernel matches by addresses and ports alone.
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // A remote of the other family is ignored, which asks for the socket on local alone.
  bool hasRemote = !IsUnset(remote) && remote.isIPv4() == local.isIPv4();
  if (protocol == talvolib::kProtocolTcp) {
    request.sdiag_protocol = IPPROTO_TCP;
    request.id.idiag_sport = htons(local.port());
    CopyAddress(local, request.id.idiag_src);
    if (hasRemote) {
      request.id.idiag_dport = htons(remote.port());
      CopyAddress(remote, request.id.idiag_dst);
    }
  } else if (protocol == talvolib::kProtocolUdp) {
    // For UDP the kernel looks the socket up as for a datagram arriving from the source to the
    // destination: the local side goes into the destination fields.
    request.sdiag_protocol = IPPROTO_UDP;
    request.id.idiag_dport = htons(local.port());
    CopyAddress(local, request.id.idiag_dst);
    if (hasRemote) {
      request.id.idiag_sport = htons(remote.port());
      CopyAddress(remote, request.id.idiag_src);
    }
  } else {
    return std::nullopt;
  }
  if (!socket_.valid()) socket_ = OpenNetlink(NETLINK_SOCK_DIAG);
  if (!socket_.valid()) return std::nullopt;
  NetlinkRequest message(SOCK_DIAG_BY_FAMILY, 0,
                         {reinterpret_cast<const std::uint8_t*>(&request), sizeof request});
  std::optional<KernelSocket> socket;
  const bool answered = Exchange(socket_.get(), message, [&](std::uint16_t type, auto payload) {
    if (type != SOCK_DIAG_BY_FAMILY || payload.size() < sizeof(inet_diag_msg)) return;
    inet_diag_msg found;
    std::memcpy(&found, payload.data(), sizeof found);
    // An answer with a zero inode is ignored; if several carry one, the last wins.
    if (found.idiag_inode != 0) socket = KernelSocket{found.idiag_inode, found.idiag_uid};
  });
  // A failed exchange gives none even when an answer was read before it failed.
  return answered ? socket : std::nullopt;
}

}  // namespace netfilter
