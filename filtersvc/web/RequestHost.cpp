#include "filtersvc/web/RequestHost.h"

#include "filtersvc/lists/FilterText.h"
#include "foundation/zyString.h"

namespace morvane {
namespace {

// The end of an authority inside a target.
constexpr std::string_view kAuthorityEnd = "/?#";

// The host an authority ("userinfo@host:port", or a Host field's value) names, normalised.
std::string NormalHost(std::string_view authority) {
  std::string_view host = TrimView(authority);
  host = host.substr(0, host.find_first_of(kAuthorityEnd));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // Blanks after the userinfo must not hide the bracket of an IPv6 literal.
  host = TrimView(host);
  if (host.starts_with('[')) {
    host.remove_prefix(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  host = TrimView(host);
  while (host.ends_with('.')) host = TrimView(host.substr(0, host.size() - 1));
  return Lowered(std::string(host));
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
                         std::string_view HostField) {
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
  if (host_.empty()) host_ = NormalHost(HostField);

  address_ = host_;
  if (connect) return;
  if (!path.starts_with('/')) address_ += '/';
  address_ += path;
}

}  // namespace morvane
