#include "platform/UdpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/IgnoredError.h"

namespace platform {
namespace {

// How long a stop goes on taking datagrams that keep arriving; a sender that never pauses
// must not hold the service's stop up.
constexpr std::chrono::seconds kStopDrainTime{2};
// How long the listener keeps looking for the next datagram before it sleeps. A sender of one
// datagram a call is seldom ahead of the listener; were the listener to sleep after each
// datagram, every send would pay for waking it. Looking holds nothing back: a datagram is taken
// as soon as it is seen. It looks with a poll that does not wait, which reads the queue without
// taking its lock: an empty receive would take it, and hold the sender up.
constexpr std::chrono::microseconds kIdleLookTime{50};

std::system_error SocketError(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// Room for the one control message asked for: the datagram's mark.
struct MarkControl {
  alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(std::uint32_t))];
};

std::uint32_t Mark(const msghdr& header) {
  for (const cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
       control = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(control))) {
    if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_MARK &&
        control->cmsg_len == CMSG_LEN(sizeof(std::uint32_t))) {
      std::uint32_t mark;
      std::memcpy(&mark, CMSG_DATA(control), sizeof mark);
      return mark;
    }
  }
  return 0;
}

void SizeReceiveBuffer(int fd) {
  // Beyond the system's limit only with the right to pass it; else as much as the limit allows.
  int bytes = kReceiveBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
}

}  // namespace

UdpListener::UdpListener(DatagramHandler onDatagram, ErrorHandler onError, RunEndHandler onRunEnd)
    : onDatagram_(std::move(onDatagram)),
      onError_(std::move(onError)),
      onRunEnd_(std::move(onRunEnd)) {}

UdpListener::~UdpListener() {
  Deactivate();
}

void UdpListener::Activate(const std::string& address, int port) {
  Deactivate();
  if (port < 0 || port > 65535) {
    throw std::invalid_argument("Invalid port " + std::to_string(port));
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    throw std::invalid_argument("Invalid address " + address);
  }
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throw SocketError("Could not create socket");
  SizeReceiveBuffer(socket.get());
  // A system that cannot tell the marks gives none: a handler then judges without them.
  const int on = 1;
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVMARK, &on, sizeof on);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw SocketError("Could not bind socket " + address + ":" + std::to_string(port));
  }
  socklen_t length = sizeof local;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    throw SocketError("Could not read socket address");
  }
  FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) throw SocketError("Could not create event");

  socket_ = std::move(socket);
  wake_ = std::move(wake);
  port_ = ntohs(local.sin_port);
  stopping_ = false;
  thread_ = std::thread(&UdpListener::Receive, this);
}

void UdpListener::Deactivate() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
  thread_.join();
  socket_ = FileDescriptor();
  wake_ = FileDescriptor();
}

void UdpListener::Receive() {
  std::vector<char> buffers(kReceiveBatch * kMaxDatagramSize);
  std::array<sockaddr_in, kReceiveBatch> senders{};
  std::array<iovec, kReceiveBatch> pieces{};
  std::array<MarkControl, kReceiveBatch> controls{};
  std::array<mmsghdr, kReceiveBatch> messages{};
  for (unsigned i = 0; i < kReceiveBatch; ++i) {
    pieces[i] = {buffers.data() + i * kMaxDatagramSize, kMaxDatagramSize};
    messages[i].msg_hdr.msg_name = &senders[i];
    messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = controls[i].bytes;
    messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
  }
  std::optional<std::chrono::steady_clock::time_point> drainUntil;
  auto lookUntil = std::chrono::steady_clock::time_point::min();
  pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  try {
    for (;;) {
      if (!drainUntil && stopping_) drainUntil = std::chrono::steady_clock::now() + kStopDrainTime;
      // MSG_TRUNC: each datagram's own length, so one longer than its buffer is known as such.
      const int count = recvmmsg(socket_.get(), messages.data(), kReceiveBatch,
                                 MSG_DONTWAIT | MSG_TRUNC, nullptr);
      if (count > 0) {
        for (int i = 0; i < count; ++i) {
          msghdr& header = messages[i].msg_hdr;
          header.msg_namelen = sizeof senders[i];  // the call shortened it
          const std::uint32_t mark = Mark(header);
          header.msg_controllen = sizeof controls[i].bytes;  // and this
          if (messages[i].msg_len > kMaxDatagramSize) continue;
          try {
            onDatagram_(
                std::string_view(buffers.data() + i * kMaxDatagramSize, messages[i].msg_len),
                senders[i], mark);
          } catch (...) {
            Report(std::current_exception());
          }
        }
        if (onRunEnd_) {
          try {
            onRunEnd_();
          } catch (...) {
            Report(std::current_exception());
          }
        }
        const auto now = std::chrono::steady_clock::now();
        if (drainUntil && now > *drainUntil) return;
        lookUntil = now + kIdleLookTime;
        // A short run emptied the queue: no receive call that would only say so.
        if (count == static_cast<int>(kReceiveBatch)) continue;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw SocketError("Could not receive");
      }
      // Everything that had arrived before the stop is taken.
      if (drainUntil) return;
      int ready;
      do {
        ready = poll(waits, 2, 0);
      } while (ready == 0 && std::chrono::steady_clock::now() < lookUntil);
      if (ready == 0) ready = poll(waits, 2, -1);
      if (ready < 0 && errno != EINTR) throw SocketError("Could not wait for data");
    }
  } catch (...) {
    Report(std::current_exception());
  }
}

void UdpListener::Report(std::exception_ptr error) const {
  try {
    onError_(error);
  } catch (...) {
    NoteIgnoredError("a listener error handler");
  }
}

}  // namespace platform
