#include "netfilter/streams/ProtocolSniffer.h"

#include <array>

namespace netfilter {
namespace {

constexpr std::size_t kMaxMethod = 32;
constexpr std::string_view kVersion = "HTTP/1.";

bool IsMethodChar(char c) {
  return (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool IsTargetChar(char c) {
  return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
}

// Whether the bytes are an HTTP/1.x request line so far: kHttp once it has ended, kUndecided
// while it may still become one.
Protocol RequestLine(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && IsMethodChar(bytes[at])) ++at;
  if (at > kMaxMethod) return Protocol::kNone;
  if (at == bytes.size()) return Protocol::kUndecided;
  if (at == 0 || bytes[at] != ' ') return Protocol::kNone;
  std::size_t target = ++at;
  while (at < bytes.size() && IsTargetChar(bytes[at])) ++at;
  if (at == bytes.size()) return Protocol::kUndecided;
  if (at == target || bytes[at] != ' ') return Protocol::kNone;
  std::string_view version = bytes.substr(at + 1);
  std::string_view expected = kVersion.substr(0, std::min(version.size(), kVersion.size()));
  if (!version.starts_with(expected)) return Protocol::kNone;
  if (version.size() <= kVersion.size()) return Protocol::kUndecided;
  char minor = version[kVersion.size()];
  if (minor < '0' || minor > '9') return Protocol::kNone;
  std::string_view end = version.substr(kVersion.size() + 1);
  if (end.empty() || end == "\r") return Protocol::kUndecided;
  return end.starts_with("\r\n") || end.front() == '\n' ? Protocol::kHttp : Protocol::kNone;
}

struct Greeting {
  std::string_view code;
  Protocol protocol;
};

constexpr std::array<Greeting, 4> kGreetings = {{{"220", Protocol::kSmtp},
                                                 {"+OK", Protocol::kPop3},
                                                 {"200", Protocol::kNntp},
                                                 {"201", Protocol::kNntp}}};

}  // namespace

Protocol SniffProgram(std::string_view first) {
  Protocol protocol = RequestLine(first);
  if (protocol == Protocol::kUndecided && first.size() >= kMaxSniffedLine) return Protocol::kNone;
  return protocol;
}

Protocol SniffServer(std::string_view first) {
  for (const Greeting& greeting : kGreetings) {
    std::string_view code = greeting.code;
    if (!first.starts_with(code.substr(0, std::min(first.size(), code.size())))) continue;
    if (first.size() <= code.size()) return Protocol::kUndecided;
    char after = first[code.size()];
    bool pop = greeting.protocol == Protocol::kPop3;
    if (after != ' ' && after != '\r' && after != '\n' && (pop || after != '-')) continue;
    // The whole greeting line before the cutter starts.
    if (first.find('\n') != std::string_view::npos) return greeting.protocol;
    return first.size() >= kMaxSniffedLine ? Protocol::kNone : Protocol::kUndecided;
  }
  return Protocol::kNone;
}

}  // namespace netfilter
