/*
 * Opens an IPv4 datagram socket bound to an address and port, retrying a bind refused with
 * EADDRINUSE until a deadline, and records the port actually bound. ReceiveDatagram waits in poll
 * for one datagram and returns its bytes and sender; Receive keeps only the bytes. Errors other
 * than a time-out throw std::system_error.
 */
#include "platform/testing/UdpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace platform::testing {
namespace {

// Large enough for any UDP payload, so no datagram is cut short.
constexpr size_t kMaxDatagram = 65536;
constexpr std::chrono::milliseconds kBindRetryPause{50};

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

bool InIsolatedNetwork() {
  const char* isolated = std::getenv("MORVANE_ISOLATED");
  // Only the exact value "1" counts; unset or any other value gives false.
  return isolated != nullptr && std::string(isolated) == "1";
}

UdpReceiver::UdpReceiver(uint16_t port, const std::string& address,
                         std::chrono::milliseconds bindWait) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // Only dotted IPv4 parses, so "localhost" is rejected with EINVAL.
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    throw std::system_error(EINVAL, std::generic_category(), "UdpReceiver address " + address);
  }
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) ThrowErrno("UdpReceiver socket");
  // No SO_REUSEADDR: the bind doubles as the lock that lets tests of one fixed port take turns.
  auto deadline = std::chrono::steady_clock::now() + bindWait;
  while (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    int error = errno;
    // The socket is closed before throwing because a throwing constructor never runs the
    // destructor.
    if (error != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) {
      close(fd_);
      throw std::system_error(error, std::generic_category(),
                              "UdpReceiver bind " + address + ":" + std::to_string(port));
    }
    std::this_thread::sleep_for(kBindRetryPause);
  }
  socklen_t length = sizeof local;
  // Reads back the kernel-chosen port when port was 0.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    int error = errno;
    close(fd_);
    throw std::system_error(error, std::generic_category(), "UdpReceiver getsockname");
  }
  port_ = ntohs(local.sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Datagram> UdpReceiver::ReceiveDatagram(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    // A negative time left is clamped to 0 so poll returns at once. The deadline is fixed before
    // the loop, so retries do not extend it.
    int ready = poll(&waiting, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) ThrowErrno("UdpReceiver poll");
    if (ready == 0) return std::nullopt;

    Datagram datagram;
    datagram.bytes.resize(kMaxDatagram);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_DONTWAIT: if no datagram is there after all, recvfrom gives EAGAIN and the loop polls
    // again instead of blocking.
    ssize_t size = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (size < 0) ThrowErrno("UdpReceiver recvfrom");
    datagram.bytes.resize(static_cast<size_t>(size));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    datagram.fromAddress = text;
    datagram.fromPort = ntohs(from.sin_port);
    return datagram;
  }
}

std::optional<std::string> UdpReceiver::Receive(std::chrono::milliseconds timeout) {
  std::optional<Datagram> datagram = ReceiveDatagram(timeout);
  if (!datagram) return std::nullopt;
  return std::move(datagram->bytes);
}

}  // namespace platform::testing
