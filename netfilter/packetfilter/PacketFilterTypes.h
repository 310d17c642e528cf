// The records and codes of the packet-filter library: endpoint ids, rule records, the
// connection and socket records its events carry, and its status codes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "netfilter/packetfilter/SocketAddress.h"

namespace talvolib {

// A TCP connection or UDP socket, unique for the life of the process.
using EndpointId = std::uint64_t;

enum class Status : int {
  kSuccess = 0,
  kFail = -1,
  kInvalidEndpointId = -2,
  kNotInitialized = -3,
  kIoError = -4,
};

inline constexpr std::int32_t kProtocolAny = 0;
inline constexpr std::int32_t kProtocolTcp = 6;
inline constexpr std::int32_t kProtocolUdp = 17;

// Direction bits, seen from this machine. A rule with direction 0 matches both ways.
inline constexpr std::int32_t kDirectionAny = 0;
inline constexpr std::int32_t kDirectionIn = 1;
inline constexpr std::int32_t kDirectionOut = 2;
inline constexpr std::int32_t kDirectionBoth = 3;

// Filtering flag bits of a rule and of a TCP connection record. No bit set lets the traffic
// pass unseen; block wins over filter.
inline constexpr std::uint32_t kFilterAllow = 0;
inline constexpr std::uint32_t kFilterBlock = 1;
inline constexpr std::uint32_t kFilterFilter = 2;
// Asks for tcpConnectRequest before a TCP connection is made, so the handler can refuse it.
inline constexpr std::uint32_t kFilterAnnounceConnectRequest = 16;

// Zero means "any" for protocol, direction, port and family. The address and mask are only
// looked at when a family is set: IPv4 uses their first 4 bytes, IPv6 all 16.
struct Rule {
  std::int32_t protocol = kProtocolAny;
  std::int32_t direction = kDirectionAny;
  std::uint16_t remotePort = 0;  // network byte order
  std::uint16_t ipFamily = 0;
  std::array<std::uint8_t, 16> remoteIpAddress{};
  std::array<std::uint8_t, 16> remoteIpAddressMask{};
  std::uint32_t filteringFlag = kFilterAllow;

  friend bool operator==(const Rule&, const Rule&) = default;
};

struct TcpConnectionInfo {
  // Writable in tcpConnectRequest: kFilterBlock refuses the connection.
  std::uint32_t filteringFlag = kFilterAllow;
  // A program that holds the socket; it names the program only.
  std::uint32_t processId = 0;
  // Whose the connection is: the user who made the socket, as the kernel keeps it, whoever
  // holds it now; none when it cannot be found.
  std::optional<std::uint32_t> socketUserId = std::nullopt;
  std::int32_t direction = kDirectionOut;
  SocketAddress remoteAddress;
};

struct UdpSocketInfo {
  std::uint32_t processId = 0;
};

struct UdpConnectRequest {
  // Writable: the socket is connected to the address the handler leaves here.
  SocketAddress remoteAddress;
};

// Ancillary facts of one datagram. Whoever posts a datagram from a UDP event hands the event's
// pointer on unchanged.
struct UdpOptions {
  std::uint32_t flags = 0;
};

}  // namespace talvolib
