// The host that serves a web request and the address the request is judged by, in the one
// form that every list look-up, pattern, block page and log line of the web filters sees.
// Requests and the requests behind responses both come through here, so that a host written
// another way (another case, a port, a trailing dot, a scheme, userinfo) cannot pass a list
// that names it.
//
// The host is the one a server takes: that of an absolute-form target ("http://" or "https://"
// in any case) or of a CONNECT's authority-form target, else that of the Host field (also when
// such a target names none). It is normalised: blanks and control bytes around it trimmed,
// anything after a "/", "?" or "#" and userinfo up to the last "@" dropped, brackets around an
// IPv6 literal dropped, else the port from the first ":" on, trailing dots dropped, letters
// A to Z folded to lower case.
//
// A request may name other hosts than the one a server takes, and a server may serve one of
// those: the Host field beside a target that names a host, and the TLS server name of the
// connection. They are its other hosts, normalised alike, each once and none the host itself.
//
// The address is the host followed by the path: an absolute target's path ("/" when it has
// none), an origin-form target as it is, any other target (an asterisk, a stray word) after a
// "/". A CONNECT's address is its host alone. Without a host the address is the path alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class RequestHost {
 public:
  // No host and an empty address: not a request.
  RequestHost() = default;
  // For the method and target of a request line, the value of the request's Host field and
  // the connection's TLS server name (empty for none).
  RequestHost(std::string_view Method, std::string_view Target, std::string_view HostField,
              std::string_view ServerName = {});

  // Empty when the request names no host.
  const std::string& Host() const { return host_; }
  const std::string& Address() const { return address_; }
  // Empty for most requests.
  const std::vector<std::string>& OtherHosts() const { return others_; }

 private:
  void AddOther(std::string host);

  std::string host_;
  std::string address_;
  std::vector<std::string> others_;
};

}  // namespace morvane
