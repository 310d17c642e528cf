// The packet-filter driver for this machine's own traffic: an nftables table of the product's
// own sends locally made TCP connections that the rules filter to the driver's transparent
// proxy and DNS datagrams to its relay; block rules refuse in the table itself. Needs the
// rights to change the machine's nftables rules (CAP_NET_ADMIN); without them, or without
// kernel support, Start fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "netfilter/linux/NftTable.h"
#include "netfilter/packetfilter/Driver.h"
#include "netfilter/packetfilter/RuleList.h"

namespace netfilter {

class DnsRelay;
class TlsInterception;
class TransparentProxy;

// What the driver asks of the program that opens it; each may be left empty.
struct LinuxDriverSetup {
  // Where the driver says why it ended a connection or left something out; standard error
  // when empty. Any thread.
  std::function<void(const std::string&)> log;
  // Where it tells, beside the log, what the administrator must hear of (the event log): the
  // install's root that the system trust store could not take, and when it took it after all.
  // Any thread.
  std::function<void(const std::string&)> warn = {};
  // The filters attached to a filtered connection, asked once its tcpConnected handlers
  // returned; none or empty: its bytes only pass through the handlers. On the proxy's threads.
  std::function<std::optional<std::vector<int>>(talvolib::EndpointId)> attachedFilters;
  // The subject of the install's HTTPS root, asked at Start; empty: no HTTPS interception.
  std::function<std::string()> certificateSubject;
  // The services' UDP ports on this machine, asked at Start: the table lets only root's
  // programs send to them from here.
  std::function<std::vector<std::uint16_t>()> servicePorts = {};
  // The connections to filtered ports that one user's sockets may hold at once; beyond it they
  // are refused, so that the others' keep being served. 0: a quarter of what the limit of open
  // descriptors at Start allows.
  std::size_t connectionsPerUser = 0;
  // The bytes the filter may collect of one user's connections at once (a quarter of its
  // whole budget when 0).
  std::size_t collectedPerUser = 0;
};

class LinuxDriver : public talvolib::Driver {
 public:
  explicit LinuxDriver(LinuxDriverSetup setup = {});
  ~LinuxDriver() override;

  // The folder of the install's HTTPS root certificate and key.
  static std::string TlsFolder();

  // For a service as it starts, before anything else (its waits for the network and its
  // settings): until its rules are in place, root's programs (the service's own look-ups among
  // them) pass and everyone else's are refused. A table that a predecessor left after a crash
  // still sends connections to a proxy that is gone: root's programs pass it from now on.
  // Without one a table of the hold alone refuses everyone else's new connections and
  // datagrams but to loopback, and keeps the services' ports root's. The tables of Start and
  // AddRule go on refusing what no rule decides until RulesInPlace; a driver that ends before
  // (a start that failed or was stopped) takes the table away, as a stop does.
  void HoldForStart();

  // Register leaves a note of the driver in the drivers folder; Unregister takes away all the
  // driver put on the machine: a table left behind, the root in the trust store, the root and
  // its key, the note.
  talvolib::Status Register(std::string_view name) override;
  talvolib::Status Unregister(std::string_view name) override;
  talvolib::Status Start(const talvolib::DriverEventTable& events) override;
  void Stop() override;
  talvolib::Status AddRule(const talvolib::Rule& rule, bool atHead) override;
  void RulesInPlace() override;
  talvolib::Status TcpClose(talvolib::EndpointId id) override;
  talvolib::Status TcpPostSend(talvolib::EndpointId id, talvolib::Bytes data) override;
  talvolib::Status TcpPostReceive(talvolib::EndpointId id, talvolib::Bytes data) override;
  talvolib::Status TcpSetConnectionState(talvolib::EndpointId id, bool suspended) override;
  talvolib::Status UdpPostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                               talvolib::Bytes data, const talvolib::UdpOptions* options) override;
  talvolib::Status UdpPostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                                  talvolib::Bytes data,
                                  const talvolib::UdpOptions* options) override;
  talvolib::Status UdpSetConnectionState(talvolib::EndpointId id, bool suspended) override;

 private:
  struct Running;
  std::shared_ptr<Running> Current() const;
  // The install's root in the system trust store and the browsers' exactly while HTTPS is
  // intercepted; false when it could not all be done.
  bool PlaceRootInTrustStore(bool intercepting);
  // Puts the root in again every little while, until it is all done or the driver stops.
  void RetryTrust(std::stop_token stop) const;
  void Log(const std::string& text) const;
  // The hold the tables carry now; the caller holds mutex_.
  Hold HoldInForce() const { return holding_ ? Hold::kOthersRefused : Hold::kNone; }
  // Deletes the tracked DNS flows redirected to any relay port but relayPort (0: to any).
  void ForgetDnsRedirects(std::uint16_t relayPort) const;

  const LinuxDriverSetup setup_;
  std::atomic<talvolib::EndpointId> ids_{0};

  // What the table and the proxy obey: the rules added, then those of a predecessor that did
  // not stop, if Start found its table. Those decide only what the new rules do not decide
  // yet, so no connection passes unjudged while the service adds its rules one by one.
  // Never changed once published: a new list takes its place just before nftables takes its
  // table (and gives it back if nftables refuses), so a connection that a table sends to the
  // proxy is never judged by a list older than that table; a decision reads it without
  // waiting for a table that is being applied. Written by Start, and under mutex_ by the
  // others; read from any thread.
  std::atomic<std::shared_ptr<const talvolib::RuleList>> inForce_;

  // Guards the fields below. Held across a whole-table update (nftables runs under it), so
  // that updates apply in call order; nothing that decides a connection takes it.
  mutable std::mutex mutex_;
  std::shared_ptr<Running> running_;
  // The rules added since Start.
  talvolib::RuleList added_;
  std::vector<talvolib::Rule> inherited_;
  // From HoldForStart to RulesInPlace or the end of the driver: the table refuses everyone's but
  // root's traffic that no rule decides.
  bool holding_ = false;
};

}  // namespace netfilter
