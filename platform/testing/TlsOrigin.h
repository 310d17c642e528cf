// An HTTPS server for tests: an authority of the test's own (or the one given) issues a
// certificate for the host names, and openssl's test server answers with it on an address and
// port (its page names "s_server"). Everything is made under a folder of the test and goes with
// the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

class TlsOrigin {
 public:
  struct Issuer {
    std::string certificateFile;  // PEM
    std::string keyFile;          // PEM
  };
  // Check ready() before use; why not in error().
  TlsOrigin(const std::string& folder, const std::vector<std::string>& hostNames,
            const std::string& address, std::uint16_t port, const Issuer& issuer = {});
  ~TlsOrigin();
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The authority's certificate (PEM), for a trust store of the test's.
  std::string AuthorityFile() const { return authority_; }
  // What the server wrote, such as the alerts of clients that refused its certificate.
  std::string Log() const;

 private:
  std::string folder_;
  std::string authority_;
  std::string error_;
  pid_t server_ = 0;
};

}  // namespace platform::testing
