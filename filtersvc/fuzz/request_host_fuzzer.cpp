// The host and address of any request: the input is the method, a zero byte, the target, a
// zero byte and the Host field's value. Beyond the sanitizers' checks: the host is written
// one way (no capitals, nothing around it, no trailing dot, nothing of a path or userinfo),
// writing it again gives it back, and the address is the host followed by the path, never
// longer than the request's own texts.
#include <string>
#include <string_view>

#include "filtersvc/lists/FilterText.h"
#include "filtersvc/web/RequestHost.h"
#include "platform/testing/Fuzzing.h"

namespace {

using morvane::RequestHost;
using platform::testing::FuzzRequire;

bool WrittenOneWay(std::string_view host) {
  for (char c : host) {
    if ((c >= 'A' && c <= 'Z') || c == '/' || c == '?' || c == '#' || c == '@') return false;
  }
  if (host.empty()) return true;
  const auto edge = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  return !edge(host.front()) && !edge(host.back()) && host.back() != '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const std::string_view method = input.TakeUntilZero();
  const std::string_view target = input.TakeUntilZero();
  const std::string_view hostField = input.TakeUntilZero();
  const RequestHost served(method, target, hostField);
  const std::string& host = served.Host();
  const std::string& address = served.Address();

  FuzzRequire(WrittenOneWay(host), "the host is written one way");
  // Only a host that came out of brackets holds a ":" or can start with "[".
  if (host.find(':') != std::string::npos || host.starts_with('[')) {
    FuzzRequire(RequestHost("GET", "/", "[" + host + "]").Host() == host,
                "the host in brackets gives itself back");
  } else {
    FuzzRequire(RequestHost("GET", "/", host).Host() == host, "the host gives itself back");
  }
  FuzzRequire(address.starts_with(host), "the address starts with the host");
  if (morvane::EqualsFolded(method, "CONNECT")) {
    FuzzRequire(address == host, "a CONNECT's address is its host");
  } else {
    FuzzRequire(address.size() > host.size() && address[host.size()] == '/',
                "the path after the host starts with a slash");
  }
  FuzzRequire(address.size() <= target.size() + hostField.size() + 1,
              "the address is no longer than the request's texts");
  return 0;
}
