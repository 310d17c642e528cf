// An HTTP request object read once for all the request filter's checks: the request line split
// into method, target and version, the header block, and the host and address the request is
// judged by, with the other hosts it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filtersvc/web/RequestHost.h"
#include "netfilter/protocolfilter/ProtocolHeader.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

class HttpRequest {
 public:
  // Reads stream 0 up to its first zero byte and the header block of stream 1.
  explicit HttpRequest(talvolibp::PFObject* Object);
  // The parts of the line are views into it.
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The request line; empty when the object has no stream 0.
  const std::string& Line() const { return line_; }
  // Takes a rewritten request line in place of the one read; the parts, host and address then
  // follow it. The object itself is left to the caller.
  void ReplaceLine(std::string Line);
  // The line up to its first blank (all of it without one), the target up to the next blank
  // (RequestTarget), and the rest.
  std::string_view Method() const { return method_; }
  std::string_view Target() const { return target_; }
  std::string_view Version() const { return version_; }

  // The header block as read, for the checks to read and edit; null when stream 1 is missing
  // or holds no header.
  talvolibp::PFHeader* Header() { return header_.get(); }
  const talvolibp::PFHeader* Header() const { return header_.get(); }
  // The host that serves the request and the address it is judged by, as ObjectRequestHost
  // gives them.
  const std::string& Host() const { return served_.Host(); }
  const std::string& Address() const { return served_.Address(); }
  const std::vector<std::string>& OtherHosts() const { return served_.OtherHosts(); }

 private:
  void Split();

  std::string line_;
  std::string_view method_;
  std::string_view target_;
  std::string_view version_;
  talvolibp::PFHeaderPtr header_;
  std::string_view serverName_;  // the object's, which outlives this
  RequestHost served_;
};

}  // namespace morvane
