// One UDP port that a service listens on (the Indy UDP server's stand-in): a socket bound to a
// local IPv4 address and the thread that receives on it and hands each datagram with its
// sender to the handler, one at a time, in order of arrival. Nothing is ever sent back.
// Datagrams are taken from the kernel in runs of up to kReceiveBatch; after each run an optional
// handler hears that it ended, so that a handler may gather what a run brings and act once.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileDescriptor.h"

namespace platform {

// A datagram longer than this is dropped unread.
inline constexpr size_t kMaxDatagramSize = 8192;
// Kernel receive buffer asked for: room for several seconds of a burst of activity lines while
// the log writer is held up.
inline constexpr int kReceiveBufferBytes = 16 << 20;
// Datagrams taken by one receive call.
inline constexpr unsigned kReceiveBatch = 64;

class UdpListener {
 public:
  // Runs on the listener's thread, with the mark that this machine's packet filter put on the
  // datagram (0 for none). An exception it lets escape goes to the error handler and the
  // listener goes on.
  using DatagramHandler =
      std::function<void(std::string_view datagram, const sockaddr_in& from, std::uint32_t mark)>;
  // Runs on the listener's thread with what went wrong outside the handler's own errors (a
  // receive that fails for good ends the listener after it).
  using ErrorHandler = std::function<void(std::exception_ptr error)>;
  // Runs on the listener's thread after the datagrams of one receive call have been handed
  // over: at the latest when no datagram is waiting, so nothing it gathered is held back. An
  // exception it lets escape goes to the error handler.
  using RunEndHandler = std::function<void()>;

  UdpListener(DatagramHandler onDatagram, ErrorHandler onError, RunEndHandler onRunEnd = {});
  ~UdpListener();  // Deactivate
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Binds address:port (port 0: a free port) and starts receiving. Raises std::system_error
  // when the socket cannot be made or bound, std::invalid_argument for a port outside 0..65535.
  void Activate(const std::string& address, int port);
  // Takes the datagrams that have arrived already, then stops receiving and closes the port.
  // Called by the listener's owner, never from the handlers.
  void Deactivate();

  bool Active() const { return thread_.joinable(); }
  uint16_t Port() const { return port_; }  // the bound port

 private:
  void Receive();
  void Report(std::exception_ptr error) const;

  const DatagramHandler onDatagram_;
  const ErrorHandler onError_;
  const RunEndHandler onRunEnd_;
  // Set by Activate and Deactivate on the owner's thread while the listener's thread does not
  // run; read by that thread.
  FileDescriptor socket_;
  FileDescriptor wake_;  // eventfd: Deactivate's signal to the listener's thread
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // owner's thread only
};

}  // namespace platform
