// An HTTPS server for tests: an authority of the test's own issues a certificate for one host
// name, and openssl's test server answers with it on an address and port (its page names
// "s_server"). Everything is made under a folder of the test and goes with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::testing {

class TlsOrigin {
 public:
  // Check ready() before use; why not in error().
  TlsOrigin(const std::string& folder, const std::string& hostName, const std::string& address,
            std::uint16_t port);
  ~TlsOrigin();
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The authority's certificate (PEM), for a trust store of the test's.
  std::string AuthorityFile() const { return folder_ + "ca.crt"; }

 private:
  std::string folder_;
  std::string error_;
  pid_t server_ = 0;
};

}  // namespace platform::testing
