// DNS over TCP: the input is steps, each a byte naming the side (even: the program, odd: the
// server; 0xFF and 0xFE end them), a byte of length and that many bytes. The judge passes a
// message unless its first byte is 0xEE. Beyond the sanitizers' checks: every message judged is
// one of the side's stream, framed as it came, of a length a DNS message has, with the header
// of its side; nothing is judged after a refusal, and nothing goes on unjudged.
#include <string>
#include <vector>

#include "netfilter/fuzz/CutterSteps.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/streams/DnsCutter.h"
#include "platform/testing/Fuzzing.h"

namespace {

using platform::testing::FuzzInput;
using platform::testing::FuzzRequire;

struct Judged : netfilter::DnsJudge, netfilter::CutterOutput {
  std::string queries, answers;  // the messages judged, framed again
  bool rejected = false;
  bool Query(std::string_view message) override { return Judge(queries, message, false); }
  bool Answer(std::string_view message) override { return Judge(answers, message, true); }
  bool Judge(std::string& framed, std::string_view message, bool answer) {
    FuzzRequire(!rejected, "nothing is judged after a refusal");
    FuzzRequire(
        message.size() >= netfilter::kDnsHeaderSize && message.size() <= netfilter::kMaxDnsMessage,
        "a message has a DNS message's length");
    const auto flags = static_cast<std::uint8_t>(message[2]);
    FuzzRequire(answer ? (flags & 0x80) != 0 : (flags & 0xF8) == 0,
                "a message has the header of its side");
    framed += netfilter::FrameDnsMessage(message);
    return static_cast<std::uint8_t>(message[0]) != 0xEE;
  }
  void ToServer(std::string_view) override { FuzzRequire(false, "nothing goes on unjudged"); }
  void ToProgram(std::string_view) override { FuzzRequire(false, "nothing goes on unjudged"); }
  void Reject(std::string_view reason) override {
    FuzzRequire(!reason.empty() && !rejected, "one refusal, with its reason");
    rejected = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  Judged judged;
  std::string fromProgram, fromServer;
  {
    std::unique_ptr<netfilter::ConnectionCutter> cutter =
        netfilter::MakeDnsCutter(1, {talvolibp::kFilterHttp}, judged, judged);
    while (!input.Rest().empty()) {
      const uint8_t side = input.TakeByte();
      const uint8_t length = input.TakeByte();
      std::string_view bytes = input.Rest().substr(0, length);
      for (std::size_t taken = 0; taken < bytes.size(); ++taken) input.TakeByte();
      netfilter::fuzzing::Step(*cutter, side, bytes, fromProgram, fromServer);
    }
  }
  FuzzRequire(fromProgram.starts_with(judged.queries) && fromServer.starts_with(judged.answers),
              "each message judged is the stream's, as it came");
  return 0;
}
