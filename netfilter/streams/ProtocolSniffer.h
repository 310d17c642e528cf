// Which protocol a filtered connection carries, from its first bytes: an HTTP/1.x request line
// (after any empty lines) or a TLS ClientHello from the program, or the greeting of a mail or
// news server. MakeConnectionCutter (declared in ConnectionCutter.h) is built here: it holds the
// first bytes until they tell the protocol, then hands the connection to that protocol's
// cutter. A protocol whose filter is not attached passes as it is, and so does TLS where HTTPS
// is not filtered (it was judged when it connected); anything else is refused.
#pragma once

#include <cstddef>
#include <string_view>

namespace netfilter {

enum class Protocol {
  kUndecided,  // the first line is not in yet
  kNone,       // nothing the cutters know
  kTls,        // a ClientHello that names its server, or none
  kHttp,
  kSmtp,
  kPop3,
  kNntp,
};

// The most of the first bytes waited for; a longer first line is no protocol the cutters know.
inline constexpr std::size_t kMaxSniffedLine = 64 * 1024;

// From the bytes the program sent first.
Protocol SniffProgram(std::string_view first);
// From the bytes the server sent first.
Protocol SniffServer(std::string_view first);

}  // namespace netfilter
