// The host an authority names ("userinfo@host:port", or a Host field's value), as a server
// takes it: blanks and control bytes around it trimmed, anything after a "/", "?" or "#" and
// userinfo up to the last "@" dropped, brackets around an IPv6 literal dropped, else the port
// from the first ":" on, trailing dots dropped. Its letters keep their case: two hosts are the
// same when they are equal but for the case of A to Z (SameHost).
#pragma once

#include <string_view>

namespace talvolibp {

// A view into authority.
std::string_view AuthorityHost(std::string_view authority);

// Whether the authorities name the same host.
bool SameHost(std::string_view authority, std::string_view other);

}  // namespace talvolibp
