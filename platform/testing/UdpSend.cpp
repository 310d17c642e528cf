/*
 * Sends IPv4 datagrams through a DatagramSocket, which can be bound to a given source address;
 * IP_TRANSPARENT permits that even when no local interface has the address. SendDatagram makes a
 * socket for a single send. Bad addresses and failed system calls throw std::system_error.
 */
#include "platform/testing/UdpSend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace platform::testing {
namespace {

// Parses a dotted IPv4 address and puts the port in network order; anything else throws EINVAL.
sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) {
    throw std::system_error(EINVAL, std::generic_category(), "SendDatagram address " + address);
  }
  return endpoint;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

DatagramSocket::DatagramSocket(const std::string& from)
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (!socket_.valid()) ThrowErrno("SendDatagram socket");
  // An empty from leaves the source to the kernel; otherwise port 0 lets the kernel pick the
  // source port.
  if (!from.empty()) {
    int on = 1;
    if (setsockopt(socket_.get(), SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0) {
      ThrowErrno("SendDatagram IP_TRANSPARENT");
    }
    const sockaddr_in source = Endpoint(from, 0);
    if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
      ThrowErrno("SendDatagram bind " + from);
    }
  }
}

void DatagramSocket::Send(const std::string& address, uint16_t port, std::string_view bytes) {
  const sockaddr_in destination = Endpoint(address, port);
  if (sendto(socket_.get(), bytes.data(), bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
    ThrowErrno("SendDatagram to " + address + ":" + std::to_string(port));
  }
}

void SendDatagram(const std::string& address, uint16_t port, std::string_view bytes,
                  const std::string& from) {
  // The temporary socket is closed when the statement ends.
  DatagramSocket(from).Send(address, port, bytes);
}

}  // namespace platform::testing
