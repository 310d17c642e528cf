// One UDP sender of the log channels and the report client: a socket, a destination host and
// port, sending one datagram per call. Nothing is received on it. Safe from any thread: the
// socket is fixed at construction and the destination is guarded.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

class EUdpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::milliseconds kUdpReceiveTimeout{1000};
inline constexpr int kUdpBufferSize = 8192;

class UdpClient {
 public:
  // Raises EUdpClientError when the port lies outside 1..65535 or no socket can be made. The
  // host is resolved at the first send. Broadcast needs broadcastEnabled.
  UdpClient(std::string host, int port, bool broadcastEnabled = false);
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  // One datagram to host:port. Raises EUdpClientError when the host does not resolve to an
  // IPv4 address or the send fails.
  void Send(std::string_view datagram);
  // host:port, resolved at the first call; raises as Send.
  sockaddr_in Destination();
  // One datagram to 255.255.255.255:port.
  void Broadcast(std::string_view datagram, uint16_t port);

  std::string Host() const;
  void SetHost(std::string host);  // such as the resolved address of a host name
  uint16_t Port() const { return port_; }

 private:
  void SendTo(const sockaddr_in& destination, std::string_view datagram);

  int fd_ = -1;
  const uint16_t port_;
  mutable std::mutex mutex_;
  std::string host_;                     // guarded by mutex_
  std::optional<sockaddr_in> resolved_;  // guarded by mutex_; host_'s address once looked up
};

}  // namespace morvane
