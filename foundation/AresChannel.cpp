#include "foundation/AresChannel.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace morvane {
namespace {

void InitLibrary() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) throw EDnsResolverError(ares_strerror(status));
}

}  // namespace

AresChannel::AresChannel(const std::string& server, std::chrono::milliseconds wait) {
  InitLibrary();
  ares_addr_port_node node{};
  if (inet_pton(AF_INET, server.c_str(), &node.addr.addr4) == 1) {
    node.family = AF_INET;
  } else if (inet_pton(AF_INET6, server.c_str(), &node.addr.addr6) == 1) {
    node.family = AF_INET6;
  } else {
    throw EDnsResolverError("DNS server \"" + server + "\" is not an IP address");
  }
  node.udp_port = kDnsPort;
  node.tcp_port = kDnsPort;

  ares_options options{};
  options.timeout = static_cast<int>(wait.count());
  options.tries = 1;
  options.flags = ARES_FLAG_NOSEARCH;
  // DNS only: the machine's hosts file is not the server's answer.
  options.lookups = const_cast<char*>("b");
  int status = ares_init_options(&channel_, &options,
                                 ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS |
                                     ARES_OPT_LOOKUPS);
  if (status != ARES_SUCCESS) throw EDnsResolverError(ares_strerror(status));
  // The servers that initialisation took from the machine are replaced before any query.
  status = ares_set_servers_ports(channel_, &node);
  if (status != ARES_SUCCESS) {
    ares_destroy(channel_);
    throw EDnsResolverError(ares_strerror(status));
  }
}

AresChannel::~AresChannel() {
  ares_destroy(channel_);
}

void AresChannel::Wait() {
  for (;;) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> waiting;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) waiting.push_back({sockets[i], events, 0});
    }
    if (waiting.empty()) return;  // nothing outstanding

    timeval wait{};
    ares_timeout(channel_, nullptr, &wait);
    const int waitMs = static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
    const int ready = poll(waiting.data(), waiting.size(), waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
      continue;
    }
    for (const pollfd& entry : waiting) {
      const bool readable = (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (entry.revents & POLLOUT) != 0;
      if (!readable && !writable) continue;
      ares_process_fd(channel_, readable ? entry.fd : ARES_SOCKET_BAD,
                      writable ? entry.fd : ARES_SOCKET_BAD);
    }
  }
}

}  // namespace morvane
