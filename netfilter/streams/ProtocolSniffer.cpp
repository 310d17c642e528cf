/*
 * Picks the cutter that reads each connection's objects. MakeConnectionCutter lets a connection
 * pass unread when no object filter is attached. Otherwise Sniffing holds both sides' first bytes
 * and asks SniffProgram or SniffServer after each arrival. On the first answer it builds a cutter,
 * passes the connection or refuses it, then replays the held bytes into the new cutter. The
 * program's bytes can reveal TLS or HTTP, the server's SMTP, POP3 or NNTP, and whichever side
 * answers first decides.
 */
#include "netfilter/streams/ProtocolSniffer.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/streams/ConnectionCutter.h"
#include "netfilter/streams/HttpCutter.h"
#include "netfilter/streams/MailCutter.h"
#include "netfilter/streams/NewsCutter.h"
#include "netfilter/tls/TlsInterception.h"

namespace netfilter {
namespace {

constexpr std::size_t kMaxMethod = 32;
constexpr std::string_view kVersion = "HTTP/1.";

bool IsMethodChar(char c) {
  // Only upper-case methods are read: "get / HTTP/1.1" is no request line.
  return (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool IsTargetChar(char c) {
  // Any byte above space except DEL, so bytes from 0x80 up pass as target characters.
  return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
}

// Whether the bytes are an HTTP/1.x request line so far: kHttp once it has ended, kUndecided
// while it may still become one.
Protocol RequestLine(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && IsMethodChar(bytes[at])) ++at;
  // A run longer than kMaxMethod is refused even before its space arrives.
  if (at > kMaxMethod) return Protocol::kNone;
  if (at == bytes.size()) return Protocol::kUndecided;
  if (at == 0 || bytes[at] != ' ') return Protocol::kNone;
  std::size_t target = ++at;
  while (at < bytes.size() && IsTargetChar(bytes[at])) ++at;
  if (at == bytes.size()) return Protocol::kUndecided;
  if (at == target || bytes[at] != ' ') return Protocol::kNone;
  std::string_view version = bytes.substr(at + 1);
  // The version is compared only as far as it has arrived: "HTT" waits, "HTTP/2" is refused.
  std::string_view expected = kVersion.substr(0, std::min(version.size(), kVersion.size()));
  if (!version.starts_with(expected)) return Protocol::kNone;
  if (version.size() <= kVersion.size()) return Protocol::kUndecided;
  char minor = version[kVersion.size()];
  if (minor < '0' || minor > '9') return Protocol::kNone;
  std::string_view end = version.substr(kVersion.size() + 1);
  if (end.empty() || end == "\r") return Protocol::kUndecided;
  // "GET / HTTP/1.1\r\n": method GET, target "/", minor '1', end "\r\n", so kHttp. "GET /
  // HTTP/1.10\r\n" is refused at the '0'.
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
  bool noHello = false;
  // The request line is read only once the hello reader has set noHello; until then the bytes stay
  // undecided.
  if (ClientHelloServerName(first, noHello)) return Protocol::kTls;
  // Servers skip empty lines before a request, and so does the HTTP cutter.
  std::size_t start = std::min(first.find_first_not_of("\r\n"), first.size());
  Protocol protocol = noHello ? RequestLine(first.substr(start)) : Protocol::kUndecided;
  // Anything still undecided at kMaxSniffedLine bytes is refused, which bounds what Sniffing
  // holds; bytes made only of line ends stay undecided up to there.
  if (protocol == Protocol::kUndecided && first.size() >= kMaxSniffedLine) return Protocol::kNone;
  return protocol;
}

Protocol SniffServer(std::string_view first) {
  for (const Greeting& greeting : kGreetings) {
    std::string_view code = greeting.code;
    // A partial greeting matches as far as it goes: "2" waits, and "20" fails 220 but may still
    // become 200.
    if (!first.starts_with(code.substr(0, std::min(first.size(), code.size())))) continue;
    if (first.size() <= code.size()) return Protocol::kUndecided;
    char after = first[code.size()];
    bool pop = greeting.protocol == Protocol::kPop3;
    // POP3 needs a blank or a line end after +OK; SMTP and NNTP also take '-', as in "220-".
    if (after != ' ' && after != '\r' && after != '\n' && (pop || after != '-')) continue;
    // The whole greeting line before the cutter starts.
    if (first.find('\n') != std::string_view::npos) return greeting.protocol;
    return first.size() >= kMaxSniffedLine ? Protocol::kNone : Protocol::kUndecided;
  }
  return Protocol::kNone;
}

namespace {

// The filter type that must be attached for a protocol's objects.
int FilterFor(Protocol protocol) {
  // Protocols with no object filter give 0.
  switch (protocol) {
    case Protocol::kHttp:
      return talvolibp::kFilterHttp;
    case Protocol::kSmtp:
      return talvolibp::kFilterMailSend;
    case Protocol::kPop3:
      return talvolibp::kFilterMailReceive;
    case Protocol::kNntp:
      return talvolibp::kFilterNews;
    default:
      return 0;
  }
}

bool Has(const std::vector<int>& filters, int type) {
  // Type 0 stands for no filter and is never found.
  return type != 0 && std::find(filters.begin(), filters.end(), type) != filters.end();
}

class PassThrough final : public ConnectionCutter {
 public:
  explicit PassThrough(CutterOutput& output) : output_(output) {}
  void FromProgram(std::string_view bytes) override { output_.ToServer(bytes); }
  void FromServer(std::string_view bytes) override { output_.ToProgram(bytes); }
  void ProgramEnded() override {}
  void ServerEnded() override {}

 private:
  CutterOutput& output_;
};

// A refused connection until the driver has closed it: nothing goes on.
class Refused final : public ConnectionCutter {
 public:
  void FromProgram(std::string_view) override {}
  void FromServer(std::string_view) override {}
  void ProgramEnded() override {}
  void ServerEnded() override {}
};

// Holds the first bytes until they tell the protocol, then hands the connection to its cutter,
// lets it pass, or refuses it.
class Sniffing final : public ConnectionCutter {
 public:
  Sniffing(talvolib::EndpointId id, std::vector<int> filters, CutterOutput& output)
      : id_(id), filters_(std::move(filters)), output_(output) {}

  void FromProgram(std::string_view bytes) override {
    // Once a cutter exists, bytes go straight to it.
    if (cutter_) return cutter_->FromProgram(bytes);
    program_.append(bytes);
    // Each arrival re-sniffs the whole held side from its start.
    Decide(SniffProgram(program_), true);
  }
  void FromServer(std::string_view bytes) override {
    if (cutter_) return cutter_->FromServer(bytes);
    server_.append(bytes);
    Decide(SniffServer(server_), false);
  }
  void ProgramEnded() override {
    if (!cutter_) Refuse("the program ended before its protocol was known");
    // Refuse leaves a Refused cutter in place, so the call below always has a cutter.
    cutter_->ProgramEnded();
  }
  void ServerEnded() override {
    if (!cutter_) Refuse("the server ended before the protocol was known");
    cutter_->ServerEnded();
  }
  bool Holding() const override { return cutter_ && cutter_->Holding(); }

 private:
  void Decide(Protocol protocol, bool programFirst) {
    if (protocol == Protocol::kUndecided) return;
    if (protocol == Protocol::kNone) {
      return Refuse(programFirst ? "the program speaks no protocol the filter reads"
                                 : "the server speaks no protocol the filter reads");
    }
    if (protocol == Protocol::kTls) {
      // A TLS hello that reaches here was not taken by HTTPS filtering; with that filter attached,
      // the connection is refused rather than passed unread.
      if (Has(filters_, talvolibp::kFilterHttps)) {
        return Refuse("a TLS hello that HTTPS filtering did not take");
      }
      cutter_ = std::make_unique<PassThrough>(output_);
    } else if (!Has(filters_, FilterFor(protocol))) {
      cutter_ = std::make_unique<PassThrough>(output_);
    } else if (protocol == Protocol::kHttp) {
      cutter_ = MakeHttpCutter(id_, output_);
    } else if (protocol == Protocol::kSmtp) {
      cutter_ = MakeSmtpCutter(id_, output_);
    } else if (protocol == Protocol::kPop3) {
      cutter_ = MakePop3Cutter(id_, output_);
    } else {
      // Only NNTP is left here, as the two sniffers name no other protocol.
      cutter_ = MakeNntpCutter(id_, output_);
    }
    // Moved out so the members stay empty once the cutter owns the stream.
    std::string program = std::exchange(program_, {});
    std::string server = std::exchange(server_, {});
    // The side that decided is replayed first, then whatever the other side has already sent.
    if (programFirst) {
      if (!program.empty()) cutter_->FromProgram(program);
      if (!server.empty()) cutter_->FromServer(server);
    } else {
      if (!server.empty()) cutter_->FromServer(server);
      if (!program.empty()) cutter_->FromProgram(program);
    }
  }

  void Refuse(std::string_view reason) {
    // Set before Reject, so every later byte from either side is dropped.
    cutter_ = std::make_unique<Refused>();
    program_.clear();
    server_.clear();
    output_.Reject(reason);
  }

  talvolib::EndpointId id_;
  std::vector<int> filters_;
  CutterOutput& output_;
  std::unique_ptr<ConnectionCutter> cutter_;
  std::string program_;  // held until the protocol is known
  std::string server_;
};

}  // namespace

bool BringsObjects(const std::vector<int>& filters) {
  return std::any_of(filters.begin(), filters.end(), [](int type) {
    return type == talvolibp::kFilterHttp || type == talvolibp::kFilterMailSend ||
           type == talvolibp::kFilterMailReceive || type == talvolibp::kFilterNews;
  });
}

std::unique_ptr<ConnectionCutter> MakeConnectionCutter(talvolib::EndpointId id,
                                                       const std::vector<int>& filters,
                                                       CutterOutput& output) {
  // Without an object filter every connection passes, a TLS hello included, whether HTTPS
  // filtering is attached or not.
  if (!BringsObjects(filters)) return std::make_unique<PassThrough>(output);
  return std::make_unique<Sniffing>(id, filters, output);
}

}  // namespace netfilter
