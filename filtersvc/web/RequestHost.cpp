#include "filtersvc/web/RequestHost.h"

#include <algorithm>
#include <utility>

#include "filtersvc/lists/FilterText.h"
#include "netfilter/protocolfilter/AuthorityHost.h"

namespace morvane {
namespace {

// The end of an authority inside a target.
constexpr std::string_view kAuthorityEnd = "/?#";

std::string NormalHost(std::string_view authority) {
  return Lowered(std::string(talvolibp::AuthorityHost(authority)));
}

// Whether the target is in absolute form, "http://" or "https://" in any case; rest is what
// follows the scheme.
bool AfterScheme(std::string_view target, std::string_view& rest) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithFolded(target, scheme)) {
      rest = target.substr(scheme.size());
      return true;
    }
  }
  return false;
}

}  // namespace

RequestHost::RequestHost(std::string_view Method, std::string_view Target,
                         std::string_view HostField, std::string_view ServerName) {
  const bool connect = EqualsFolded(Method, "CONNECT");
  std::string_view rest;
  std::string_view path;
  if (connect) {
    host_ = NormalHost(Target);
  } else if (AfterScheme(Target, rest)) {
    const size_t end = rest.find_first_of(kAuthorityEnd);
    host_ = NormalHost(rest.substr(0, end));
    if (end != std::string_view::npos) path = rest.substr(end);
  } else {
    path = Target;
  }
  if (host_.empty()) {
    host_ = NormalHost(HostField);
  } else if (!HostField.empty()) {
    AddOther(NormalHost(HostField));
  }
  if (!ServerName.empty()) AddOther(NormalHost(ServerName));

  address_ = host_;
  if (connect) return;
  if (!path.starts_with('/')) address_ += '/';
  address_ += path;
}

void RequestHost::AddOther(std::string host) {
  if (host.empty() || host == host_) return;
  if (std::find(others_.begin(), others_.end(), host) != others_.end()) return;
  others_.push_back(std::move(host));
}

}  // namespace morvane
