#include "platform/UdpSocketOwners.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace platform {
namespace {

struct BoundSocket {
  std::vector<std::uint8_t> address;  // network order, 4 or 16 bytes
  std::uint16_t port = 0;
  std::uint32_t uid = 0;
};

std::optional<std::uint32_t> Hex(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1776": the kernel prints each 32-bit word of the address as this machine keeps it,
// so copying the words back gives the bytes in network order.
std::optional<BoundSocket> ParseLocal(std::string_view local) {
  const std::size_t colon = local.find(':');
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return std::nullopt;
  BoundSocket socket;
  for (std::size_t at = 0; at < colon; at += 8) {
    const std::optional<std::uint32_t> word = Hex(local.substr(at, 8));
    if (!word) return std::nullopt;
    std::uint8_t bytes[4];
    std::memcpy(bytes, &*word, 4);
    socket.address.insert(socket.address.end(), bytes, bytes + 4);
  }
  const std::optional<std::uint32_t> port = Hex(local.substr(colon + 1));
  if (!port || *port > 0xffff) return std::nullopt;
  socket.port = static_cast<std::uint16_t>(*port);
  return socket;
}

// The sockets of one table of /proc/net; false when it cannot be read.
bool ReadTable(const char* path, std::vector<BoundSocket>& sockets) {
  std::ifstream table(path);
  if (!table) return false;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
    std::optional<BoundSocket> socket = ParseLocal(local);
    std::uint32_t owner = 0;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (!socket || error != std::errc() || uid.empty() || end != uid.data() + uid.size()) {
      return false;  // a table read wrongly could hide the very socket asked for
    }
    socket->uid = owner;
    sockets.push_back(std::move(*socket));
  }
  return true;
}

bool Takes(const std::vector<std::uint8_t>& bound, const std::uint8_t (&address)[4]) {
  if (std::all_of(bound.begin(), bound.end(), [](std::uint8_t b) { return b == 0; })) return true;
  if (bound.size() == 4) return std::equal(bound.begin(), bound.end(), address);
  constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(kMapped, kMapped + 12, bound.begin()) &&
         std::equal(bound.begin() + 12, bound.end(), address);
}

}  // namespace

std::vector<std::uint32_t> UdpSocketOwners(const sockaddr_in& address) {
  std::vector<BoundSocket> sockets;
  if (!ReadTable("/proc/net/udp", sockets)) return {};
  // Without IPv6 there is no such table, and no such socket.
  if (std::ifstream("/proc/net/udp6") && !ReadTable("/proc/net/udp6", sockets)) return {};
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address.sin_addr, 4);
  std::vector<std::uint32_t> owners;
  for (const BoundSocket& socket : sockets) {
    if (socket.port == ntohs(address.sin_port) && Takes(socket.address, bytes)) {
      owners.push_back(socket.uid);
    }
  }
  return owners;
}

}  // namespace platform
