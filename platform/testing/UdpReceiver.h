// A UDP socket that tests receive datagrams on: what the programs send over their log, report,
// beacon and command channels arrives here, inside the private network of tools/isolated.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::testing {

// True inside tools/isolated, where broadcasts stay on lo and no packet leaves the machine.
// Tests that make a program broadcast skip themselves elsewhere.
bool InIsolatedNetwork();

struct Datagram {
  std::string bytes;
  std::string fromAddress;  // dotted IPv4
  uint16_t fromPort = 0;
};

class UdpReceiver {
 public:
  // Binds address:port; port 0 takes a free port, "0.0.0.0" also receives broadcasts. Tests
  // that need a fixed port of the system take turns: while another test holds the port, the
  // bind is retried for up to bindWait. Throws std::system_error when the bind cannot be made.
  explicit UdpReceiver(uint16_t port = 0, const std::string& address = "127.0.0.1",
                       std::chrono::milliseconds bindWait = std::chrono::seconds(60));
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  uint16_t Port() const { return port_; }

  // The next datagram, or nothing when none arrives within the time-out.
  std::optional<Datagram> ReceiveDatagram(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace platform::testing
