/*
 * Checks the connection cutter from MakeDnsCutter, which reads DNS messages framed by a two-byte
 * length, as FrameDnsMessage builds them, from either side of a connection and hands each whole
 * one to a DnsJudge, refusing with a reason what is no DNS. Judged is both judge and output,
 * recording each message judged, each refusal and any bytes the cutter forwards by itself. A table
 * of steps feeds reads and ends from either side in order. With a filter list lacking
 * talvolibp::kFilterHttp, the cutter forwards bytes without reading them.
 */
#include "netfilter/streams/DnsCutter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netfilter/protocolfilter/ObjectRouting.h"

namespace netfilter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<int> kServiceFilters = {talvolibp::kFilterHttps, 500, talvolibp::kFilterHttp};

// A question for a.example, A, IN, with the flags given (0x0100: a standard query).
std::string Message(std::uint16_t flags) {
  std::string message = {
      0x12, 0x34, static_cast<char>(flags >> 8), static_cast<char>(flags), 0, 1, 0, 0, 0, 0, 0, 0};
  // The explicit lengths keep the embedded zero bytes at which a C string would end.
  message += std::string("\1a\7example\0", 11) + std::string("\0\1\0\1", 4);
  return message;
}
const std::string kQuery = Message(0x0100);
const std::string kAnswer = Message(0x8180);

// Each Query or Answer is recorded and gets passes as its verdict.
struct Judged : DnsJudge, CutterOutput {
  std::vector<std::string> queries, answers, refusals;
  std::string server, program;  // bytes that went on by themselves
  bool passes = true;
  bool Query(std::string_view message) override {
    queries.emplace_back(message);
    return passes;
  }
  bool Answer(std::string_view message) override {
    answers.emplace_back(message);
    return passes;
  }
  void ToServer(std::string_view bytes) override { server.append(bytes); }
  void ToProgram(std::string_view bytes) override { program.append(bytes); }
  void Reject(std::string_view reason) override { refusals.emplace_back(reason); }
};

// One step: bytes from the program or the server, or that side's end (no bytes).
struct Step {
  bool fromServer = false;
  std::string bytes;
  bool end = false;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> queries, answers, refusals;
  bool passes = true;
};

TEST(DnsCutterTest, MessagesAreFramedWholeAndWhatIsNoDnsIsRefusedWithItsReason) {
  const std::string query = FrameDnsMessage(kQuery);
  const std::string answer = FrameDnsMessage(kAnswer);
  const std::string twoQueries = query + query;
  // The splits cut inside the length prefix, inside header and body, and after a message plus one
  // byte of the next. "\13" is octal, a length of 11. Flags 0x2800 give opcode 5 with the response
  // bit clear. The HTTP request is refused although its first two bytes, read as a length,
  // announce more than the read holds. With passes false, neither the second query of the same
  // read nor the later one is judged.
  const std::vector<Case> cases = {
      {"one query in one read", {{false, query}}, {kQuery}, {}, {}},
      {"the length bytes split",
       {{false, query.substr(0, 1)}, {false, query.substr(1)}},
       {kQuery},
       {},
       {}},
      {"split inside the header and the body",
       {{false, query.substr(0, 7)}, {false, query.substr(7, 10)}, {false, query.substr(17)}},
       {kQuery},
       {},
       {}},
      {"two messages in one read", {{false, twoQueries}}, {kQuery, kQuery}, {}, {}},
      {"a message and the first length byte of the next",
       {{false, twoQueries.substr(0, query.size() + 1)},
        {false, twoQueries.substr(query.size() + 1)}},
       {kQuery, kQuery},
       {},
       {}},
      {"an answer from the server", {{false, query}, {true, answer}}, {kQuery}, {kAnswer}, {}},
      {"both sides end between messages",
       {{false, query}, {false, "", true}, {true, "", true}},
       {kQuery},
       {},
       {}},
      {"zero length",
       {{false, std::string("\0\0", 2) + query}},
       {},
       {},
       {"a DNS message of 0 bytes, shorter than its header"}},
      {"a length shorter than a header",
       {{false, std::string("\0\13", 2) + kQuery}},
       {},
       {},
       {"a DNS message of 11 bytes, shorter than its header"}},
      {"an answer from the program", {{false, answer}}, {}, {}, {"the program sent no DNS query"}},
      {"an update from the program",
       {{false, FrameDnsMessage(Message(0x2800))}},
       {},
       {},
       {"the program sent no DNS query"}},
      {"an HTTP request",
       {{false, "GET / HTTP/1.1\r\nHost: a.example\r\n\r\n"}},
       {},
       {},
       {"the program sent no DNS query"}},
      {"a query from the server",
       {{false, query}, {true, query}},
       {kQuery},
       {},
       {"the server sent no DNS answer"}},
      {"the program ends inside a message",
       {{false, query.substr(0, 5)}, {false, "", true}},
       {},
       {},
       {"the program ended inside a DNS message"}},
      {"the server ends inside the length",
       {{true, answer.substr(0, 1)}, {true, "", true}},
       {},
       {},
       {"the server ended inside a DNS message"}},
      {"a query the filter does not pass on ends the connection at once",
       {{false, twoQueries}, {false, query}},
       {kQuery},
       {},
       {"the filter did not pass a DNS query on"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Judged judged;
    judged.passes = c.passes;
    std::unique_ptr<ConnectionCutter> cutter = MakeDnsCutter(1, kServiceFilters, judged, judged);
    for (const Step& step : c.steps) {
      if (step.end) {
        step.fromServer ? cutter->ServerEnded() : cutter->ProgramEnded();
      } else {
        step.fromServer ? cutter->FromServer(step.bytes) : cutter->FromProgram(step.bytes);
      }
    }
    EXPECT_EQ(judged.queries, c.queries);
    EXPECT_EQ(judged.answers, c.answers);
    EXPECT_EQ(judged.refusals, c.refusals);
    EXPECT_EQ(judged.server + judged.program, "") << "nothing goes on unjudged";
  }
}

TEST(DnsCutterTest, TheLargestMessageIsReadInPiecesAndNothingLongerIsFramed) {
  // kQuery padded with zero bytes to exactly kMaxDnsMessage; the frame's prefix 0xFFFF shows that
  // limit is 65535.
  std::string largest = kQuery + std::string(kMaxDnsMessage - kQuery.size(), '\0');
  const std::string frame = FrameDnsMessage(largest);
  ASSERT_EQ(frame.size(), kMaxDnsMessage + 2);
  EXPECT_EQ(frame.substr(0, 2), "\xff\xff");
  Judged judged;
  std::unique_ptr<ConnectionCutter> cutter = MakeDnsCutter(1, kServiceFilters, judged, judged);
  // The 65537-byte frame arrives in 17 reads, the last holding one byte.
  for (std::size_t at = 0; at < frame.size(); at += 4096) {
    cutter->FromProgram(std::string_view(frame).substr(at, 4096));
  }
  EXPECT_THAT(judged.queries, ElementsAre(largest));
  EXPECT_THAT(judged.refusals, IsEmpty());

  // Framing returns an empty string both for a message one byte over the limit and for an empty
  // one.
  EXPECT_EQ(FrameDnsMessage(largest + "x"), "");
  EXPECT_EQ(FrameDnsMessage(""), "");
}

TEST(DnsCutterTest, WithoutFiltersThatBringObjectsEveryBytePassesAsOnAnyPort) {
  Judged judged;
  // Unlike kServiceFilters, this list lacks talvolibp::kFilterHttp.
  std::unique_ptr<ConnectionCutter> cutter =
      MakeDnsCutter(1, {talvolibp::kFilterHttps, 500}, judged, judged);
  cutter->FromProgram("not DNS at all");
  cutter->FromServer(FrameDnsMessage(kAnswer));
  // Bytes go on unchanged in each direction, and no message is judged or refused.
  EXPECT_EQ(judged.server, "not DNS at all");
  EXPECT_EQ(judged.program, FrameDnsMessage(kAnswer));
  EXPECT_THAT(judged.queries, IsEmpty());
  EXPECT_THAT(judged.refusals, IsEmpty());
}

}  // namespace
}  // namespace netfilter
