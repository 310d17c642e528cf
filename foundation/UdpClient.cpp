/*
 * Sends UDP datagrams through one IPv4 socket made in the constructor and closed in the
 * destructor. Send reaches the stored host through Destination, which resolves the host once under
 * mutex_ and keeps the address until SetHost replaces the host. Broadcast skips the host and sends
 * to the limited broadcast address. Every path ends in SendTo, and each failure becomes an
 * EUdpClientError carrying the system's error text.
 */
#include "foundation/UdpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace morvane {
namespace {

[[noreturn]] void RaiseErrno(const std::string& what, int error) {
  throw EUdpClientError(what + ": " + std::strerror(error));
}

uint16_t CheckedPort(int port) {
  if (port < 1 || port > 65535) throw EUdpClientError("Invalid port " + std::to_string(port));
  return static_cast<uint16_t>(port);
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

sockaddr_in Resolve(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* raw = nullptr;
  int failure = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  if (failure != 0 || raw == nullptr) {
    throw EUdpClientError("Host " + host + " not found: " + gai_strerror(failure));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> answers(raw);
  address.sin_addr = reinterpret_cast<const sockaddr_in*>(answers->ai_addr)->sin_addr;
  return address;
}

}  // namespace

UdpClient::UdpClient(std::string host, int port, bool broadcastEnabled)
    : port_(CheckedPort(port)), host_(std::move(host)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) RaiseErrno("Cannot create UDP socket", errno);
  timeval timeout{};
  // The 1000 ms timeout becomes 1 s and 0 µs.
  timeout.tv_sec = kUdpReceiveTimeout.count() / 1000;
  timeout.tv_usec = (kUdpReceiveTimeout.count() % 1000) * 1000;
  int bufferSize = kUdpBufferSize;
  int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) != 0 ||
      (broadcastEnabled && setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)) {
    // errno is saved before close, because close may overwrite it.
    int error = errno;
    close(fd_);
    RaiseErrno("Cannot set up UDP socket", error);
  }
}

UdpClient::~UdpClient() {
  close(fd_);
}

void UdpClient::Send(std::string_view datagram) {
  SendTo(Destination(), datagram);
}

sockaddr_in UdpClient::Destination() {
  std::lock_guard lock(mutex_);
  // After the first lookup, later sends reuse the cached address. A failed lookup leaves resolved_
  // empty, so the next call tries the lookup again.
  if (!resolved_) resolved_ = Resolve(host_, port_);
  return *resolved_;
}

void UdpClient::Broadcast(std::string_view datagram, uint16_t port) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  SendTo(destination, datagram);
}

std::string UdpClient::Host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

void UdpClient::SetHost(std::string host) {
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
  // Dropping the cached address makes the next Destination resolve the new host.
  resolved_.reset();
}

void UdpClient::SendTo(const sockaddr_in& destination, std::string_view datagram) {
  ssize_t sent;
  // A send interrupted by a signal is retried. Any other failure raises.
  do {
    sent = sendto(fd_, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) RaiseErrno("UDP send failed", errno);
}

}  // namespace morvane
