#include "filtersvc/web/HttpRequest.h"

#include <utility>

#include "filtersvc/web/HttpObjectText.h"

namespace morvane {

HttpRequest::HttpRequest(talvolibp::PFObject* Object)
    : line_(ReadStatusStream(Object)),
      header_(ReadObjectHeader(Object)),
      serverName_(talvolibp::ObjectServerName(Object)) {
  Split();
}

void HttpRequest::ReplaceLine(std::string Line) {
  line_ = std::move(Line);
  Split();
}

void HttpRequest::Split() {
  const std::string_view line = line_;
  version_ = {};
  method_ = RequestMethod(line);
  target_ = RequestTarget(line);
  if (method_.size() < line.size()) {
    const std::string_view rest = line.substr(method_.size() + 1);
    if (target_.size() < rest.size()) version_ = rest.substr(target_.size() + 1);
  }
  served_ = RequestHost(method_, target_, HeaderValue(header_.get(), "host"), serverName_);
}

}  // namespace morvane
