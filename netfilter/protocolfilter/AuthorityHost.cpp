#include "netfilter/protocolfilter/AuthorityHost.h"

#include "platform/FoldedText.h"

namespace talvolibp {
namespace {

// The end of an authority inside a target.
constexpr std::string_view kAuthorityEnd = "/?#";

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view AuthorityHost(std::string_view authority) {
  std::string_view host = Trimmed(authority);
  host = host.substr(0, host.find_first_of(kAuthorityEnd));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // Blanks after the userinfo must not hide the bracket of an IPv6 literal.
  host = Trimmed(host);
  if (host.starts_with('[')) {
    host.remove_prefix(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  host = Trimmed(host);
  while (host.ends_with('.')) host = Trimmed(host.substr(0, host.size() - 1));
  return host;
}

bool SameHost(std::string_view authority, std::string_view other) {
  return platform::EqualsFolded(AuthorityHost(authority), AuthorityHost(other));
}

}  // namespace talvolibp
