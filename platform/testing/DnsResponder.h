// A DNS server for tests: answers the queries that reach it over UDP, and over TCP on the same
// port (one connection at a time), from a table of its own, so programs under test resolve
// names without any outside server. Runs on a thread of its own from construction to
// destruction.
//
// Names not in the table get "name error" (NXDOMAIN). A name's records are answered in the order
// given, to an A query all of them (aliases included), to a query of another type only the
// records of that type. A silent responder takes queries and answers none, as a server that has
// gone away does. A truncating responder answers over UDP with the question alone and the
// truncation bit set, as a server whose answer does not fit a datagram does.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform::testing {

struct DnsRecord {
  static constexpr uint16_t kTypeA = 1;
  static constexpr uint16_t kTypeCname = 5;
  static constexpr uint16_t kTypeMx = 15;

  uint16_t type = kTypeA;
  std::string data;  // A: dotted IPv4 address; CNAME: the target name; MX: the mail server

  static DnsRecord A(std::string address) { return {kTypeA, std::move(address)}; }
  static DnsRecord Cname(std::string target) { return {kTypeCname, std::move(target)}; }
  static DnsRecord Mx(std::string exchange) { return {kTypeMx, std::move(exchange)}; }
};

struct DnsQuestion {
  std::string name;
  uint16_t type = 0;
  bool operator==(const DnsQuestion&) const = default;
};

class DnsResponder {
 public:
  // Binds address:port. An empty address takes a loopback address of its own (127.53.x.y) that
  // no other responder holds, so tests running at once can each serve the DNS port 53: that
  // needs the rights of tools/isolated. Port 0 takes a free port. Throws std::system_error when
  // the socket cannot be bound.
  explicit DnsResponder(std::string address = "", uint16_t port = 53);
  ~DnsResponder();
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  // Replaces the records of a name (compared ignoring case). Any thread.
  void Set(const std::string& name, std::vector<DnsRecord> records);
  void SetSilent(bool silent) { silent_ = silent; }
  void SetTruncating(bool truncating) { truncating_ = truncating; }

  // Every question received so far, in order, answered or not.
  std::vector<DnsQuestion> Questions() const;

 private:
  void Serve();
  void ServeConnection(const FileDescriptor& connection);
  std::string Answer(const std::string& query, bool overTcp);

  std::string address_;
  uint16_t port_ = 0;
  FileDescriptor socket_;
  FileDescriptor listener_;              // TCP
  FileDescriptor wakeRead_, wakeWrite_;  // a byte on the pipe ends Serve
  std::atomic<bool> silent_{false};
  std::atomic<bool> truncating_{false};

  mutable std::mutex mutex_;                               // guards records_ and questions_
  std::map<std::string, std::vector<DnsRecord>> records_;  // by lower-case name
  std::vector<DnsQuestion> questions_;

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace platform::testing
