// Which protocol a filtered connection carries, from its first line: an HTTP/1.x request line
// from the program, or the greeting of a mail or news server. MakeConnectionCutter (declared in
// ConnectionCutter.h) is built here: it holds the first bytes until they tell the protocol, then
// hands the connection to that protocol's cutter, or lets it pass as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace netfilter {

enum class Protocol {
  kUndecided,  // the first line is not in yet
  kNone,       // nothing the cutters know: the connection passes as it is
  kHttp,
  kSmtp,
  kPop3,
  kNntp,
};

// The longest first line waited for; a longer one is no protocol the cutters know.
inline constexpr std::size_t kMaxSniffedLine = 64 * 1024;

// From the bytes the program sent first.
Protocol SniffProgram(std::string_view first);
// From the bytes the server sent first.
Protocol SniffServer(std::string_view first);

}  // namespace netfilter
