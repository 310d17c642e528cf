// One DNS query to one given server, for the programs that must not ask the machine's
// resolver: one try, a bounded wait, the answer message as it came.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint16_t kDnsPort = 53;
inline constexpr int kDnsClassIn = 1;
inline constexpr int kDnsTypeA = 1;
inline constexpr int kDnsTypeMx = 15;

class DnsQueryError : public std::runtime_error {
 public:
  DnsQueryError(const std::string& message, bool noSuchRecord = false)
      : std::runtime_error(message), noSuchRecord_(noSuchRecord) {}
  // The server answered that the name or a record of the type does not exist.
  bool NoSuchRecord() const { return noSuchRecord_; }

 private:
  bool noSuchRecord_;
};

// The answer message to a query of `type` for `name` sent to `server` (a numeric IPv4 or IPv6
// address, port kDnsPort), waiting at most `wait`. Throws DnsQueryError, its message naming the
// reason, when the server text is no address, the server does not answer in time or answers
// with an error code. Safe from any thread; each call has its own channel.
std::vector<uint8_t> QueryDnsServer(const std::string& server, const std::string& name, int type,
                                    std::chrono::milliseconds wait);

// The first IPv4 address that server gives for name, an alias followed within the same wait;
// empty when it has none. Throws DnsQueryError as QueryDnsServer does for a server text that is
// no address. Safe from any thread.
std::string FirstIPv4Address(const std::string& server, const std::string& name,
                             std::chrono::milliseconds wait);

}  // namespace platform
