// A c-ares channel that asks one given DNS server, once, waiting at most a given time: the name
// look-ups of the programs never go to the machine's configured servers unless told to.
#pragma once

#include <ares.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvane {

class EDnsResolverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kDnsPort = 53;

class AresChannel {
 public:
  // Server: a numeric IPv4 or IPv6 address, asked on kDnsPort. Throws EDnsResolverError when it
  // is no address or c-ares cannot be set up.
  AresChannel(const std::string& server, std::chrono::milliseconds wait);
  ~AresChannel();
  AresChannel(const AresChannel&) = delete;
  AresChannel& operator=(const AresChannel&) = delete;

  // Runs the channel until its queries have ended (answered, failed or timed out).
  void Wait();
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

}  // namespace morvane
