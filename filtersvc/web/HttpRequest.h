// An HTTP request object read once for all the request filter's checks: the request line split
// into method, target and version, the header block, its host, and the address the request
// stands for.
#pragma once

#include <string>
#include <string_view>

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
  // The line up to its first blank (all of it without one), the target up to the next blank
  // (RequestTarget), and the rest.
  std::string_view Method() const { return method_; }
  std::string_view Target() const { return target_; }
  std::string_view Version() const { return version_; }

  // The header block as read, for the checks to read and edit; null when stream 1 is missing
  // or holds no header.
  talvolibp::PFHeader* Header() { return header_.get(); }
  const talvolibp::PFHeader* Header() const { return header_.get(); }
  // The value of the first "host" field; empty without one.
  const std::string& Host() const { return host_; }
  // What GetObjectURL gives for the object.
  const std::string& Address() const { return address_; }

 private:
  std::string line_;
  std::string_view method_;
  std::string_view target_;
  std::string_view version_;
  talvolibp::PFHeaderPtr header_;
  std::string host_;
  std::string address_;
};

}  // namespace morvane
