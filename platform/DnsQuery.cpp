/*
 * Sends a single DNS query to one chosen server through c-ares and waits for it on the calling
 * thread. Each call initialises the library once, then builds a Channel that holds only that
 * server, one try and the caller's time-out. It starts the query with a callback that writes into
 * a local variable, and Wait drives the channel's sockets with poll until nothing is outstanding.
 * That variable is declared before the channel, so it outlives any callback made while the channel
 * is destroyed.
 */
#include "platform/DnsQuery.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// The status is kept after the one initialisation, so every later call throws the same failure
// again and never retries ares_library_init.
void InitLibrary() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) throw DnsQueryError(ares_strerror(status));
}

// One c-ares channel with a single server, one try, our time-out.
class Channel {
 public:
  // The text is tried as IPv4 first, then as IPv6: "::1" fails the first inet_pton and becomes
  // AF_INET6.
  Channel(const std::string& server, std::chrono::milliseconds wait) {
    ares_addr_port_node node{};
    if (inet_pton(AF_INET, server.c_str(), &node.addr.addr4) == 1) {
      node.family = AF_INET;
    } else if (inet_pton(AF_INET6, server.c_str(), &node.addr.addr6) == 1) {
      node.family = AF_INET6;
    } else {
      throw DnsQueryError("DNS server \"" + server + "\" is not an IP address");
    }
    node.udp_port = kDnsPort;
    node.tcp_port = kDnsPort;

    ares_options options{};
    // Milliseconds, because ARES_OPT_TIMEOUTMS is among the option flags passed below.
    options.timeout = static_cast<int>(wait.count());
    options.tries = 1;
    options.flags = ARES_FLAG_NOSEARCH;
    // DNS only: the machine's hosts file is not the server's answer.
    options.lookups = const_cast<char*>("b");
    int status = ares_init_options(&channel_, &options,
                                   ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS |
                                       ARES_OPT_LOOKUPS);
    if (status != ARES_SUCCESS) throw DnsQueryError(ares_strerror(status));
    // The servers that initialisation took from the machine are replaced before any query.
    status = ares_set_servers_ports(channel_, &node);
    if (status != ARES_SUCCESS) {
      ares_destroy(channel_);
      throw DnsQueryError(ares_strerror(status));
    }
  }
  ~Channel() { ares_destroy(channel_); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Runs the channel until its queries have ended.
  void Wait() {
    for (;;) {
      ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
      // The returned bits mark, for each socket slot, whether c-ares wants to read, write or both;
      // slots with neither are left out of the poll set.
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
      // Microseconds are rounded up so poll never wakes before the deadline: 0 s 1500 µs gives
      // (1500 + 999) / 1000 = 2 ms.
      const int waitMs = static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
      const int ready = poll(waiting.data(), waiting.size(), waitMs);
      if (ready < 0 && errno == EINTR) continue;
      // On a time-out or a poll error other than EINTR, processing with no sockets lets c-ares
      // expire its queries, which then call back.
      if (ready <= 0) {
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
        continue;
      }
      for (const pollfd& entry : waiting) {
        // Errors and hang-ups count as readable, so that c-ares reads the socket and learns that
        // it failed.
        const bool readable = (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool writable = (entry.revents & POLLOUT) != 0;
        if (!readable && !writable) continue;
        ares_process_fd(channel_, readable ? entry.fd : ARES_SOCKET_BAD,
                        writable ? entry.fd : ARES_SOCKET_BAD);
      }
    }
  }

  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

struct QueryResult {
  bool done = false;
  // Only a callback changes this default, and without one the done flag stays false.
  int status = ARES_ENOTFOUND;
  std::vector<uint8_t> answer;
};

void QueryDone(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
  auto* result = static_cast<QueryResult*>(arg);
  result->done = true;
  result->status = status;
  if (answer != nullptr && length > 0) result->answer.assign(answer, answer + length);
}

// Any failure, or an answer that is not IPv4, leaves the caller's string as it was, which is
// empty.
void FirstAddress(void* arg, int status, int /*timeouts*/, hostent* host) {
  if (status != ARES_SUCCESS || host == nullptr || host->h_addrtype != AF_INET ||
      host->h_addr_list[0] == nullptr) {
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, host->h_addr_list[0], text, sizeof text) != nullptr) {
    *static_cast<std::string*>(arg) = text;
  }
}

}  // namespace

std::vector<uint8_t> QueryDnsServer(const std::string& server, const std::string& name, int type,
                                    std::chrono::milliseconds wait) {
  if (name.empty()) throw DnsQueryError("no name to look up");
  InitLibrary();
  QueryResult result;  // outlives the channel, whose end may still call back
  Channel channel(server, wait);
  ares_query(channel.get(), name.c_str(), kDnsClassIn, type, QueryDone, &result);
  channel.Wait();
  // Wait may return before the callback has run; that is reported as a failure rather than as an
  // empty answer.
  if (!result.done) throw DnsQueryError("the DNS query did not end");
  if (result.status != ARES_SUCCESS) {
    // Only ENOTFOUND and ENODATA mark a missing record; time-outs and other errors are plain
    // failures.
    throw DnsQueryError(ares_strerror(result.status),
                        result.status == ARES_ENOTFOUND || result.status == ARES_ENODATA);
  }
  return std::move(result.answer);
}

std::string FirstIPv4Address(const std::string& server, const std::string& name,
                             std::chrono::milliseconds wait) {
  if (name.empty()) throw DnsQueryError("no name to look up");
  InitLibrary();
  std::string address;  // outlives the channel, whose end may still call back
  Channel channel(server, wait);
  ares_gethostbyname(channel.get(), name.c_str(), AF_INET, FirstAddress, &address);
  channel.Wait();
  // Unlike QueryDnsServer, a time-out or an error from the server gives an empty string, not an
  // exception.
  return address;
}

}  // namespace platform
