/*
 * Checks blockDnsResponse, which turns an upstream DNS answer into a blocking response in a
 * caller's buffer, taking the room offered and returning the length written through one argument.
 * Message builds wire-format inputs and expected outputs field by field. Block runs the function
 * on an input held in a heap block of exactly its size and checks that any result but kBlocked
 * writes nothing. The tests cover the answer for each question type, the header bits carried over,
 * malformed or cut input, the name limit, random damage and too little room.
 */
#include "netfilter/dnsblocker/DnsBlocker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Standard DNS record type numbers; kOPT is the EDNS pseudo-record.
constexpr std::uint16_t kA = 1, kAAAA = 28, kCNAME = 5, kMX = 15, kOPT = 41;

// A DNS message written field by field.
class Message {
 public:
  Message& U16(std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  Message& U32(std::uint32_t value) { return U16(value >> 16).U16(value & 0xFFFF); }
  Message& Raw(const Bytes& raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
  }
  Message& Header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
                  std::uint16_t answers, std::uint16_t authorities = 0,
                  std::uint16_t additionals = 0) {
    return U16(id).U16(flags).U16(questions).U16(answers).U16(authorities).U16(additionals);
  }
  // Each dot-separated label becomes a length byte and its letters, then the zero root byte: "a.b"
  // gives 1 'a' 1 'b' 0. No length is checked, so tests can build names past the limits.
  Message& Name(std::string_view dotted) {
    while (!dotted.empty()) {
      std::size_t dot = dotted.find('.');
      std::string_view label = dotted.substr(0, dot);
      bytes.push_back(static_cast<std::uint8_t>(label.size()));
      bytes.insert(bytes.end(), label.begin(), label.end());
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    bytes.push_back(0);
    return *this;
  }
  // The top two bits set mark a compression pointer; offset 12 is the first question's name, right
  // after the 12-byte header.
  Message& Pointer(std::uint16_t offset) { return U16(0xC000 | offset); }
  Message& Question(std::string_view name, std::uint16_t type) {
    return Name(name).U16(type).U16(1);
  }
  // Writes type, class IN, TTL, data length and data; the owner name must be written first.
  Message& Record(std::uint16_t type, const Bytes& data, std::uint32_t ttl = 300) {
    U16(type).U16(1).U32(ttl).U16(static_cast<std::uint16_t>(data.size()));
    return Raw(data);
  }

  Bytes bytes;
};

struct Blocked {
  BlockResult result;
  Bytes output;
};

// The input lies in a heap block of exactly its size, so that a sanitizer sees any read past it.
Blocked Block(const Bytes& answer, std::size_t room = 16001) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[answer.size()]);
  std::copy(answer.begin(), answer.end(), exact.get());
  // The buffer always holds 16001 bytes of 0xEE, so untouched bytes show; only room sets the
  // length offered.
  Bytes output(16001, 0xEE);
  std::size_t length = room;
  BlockResult result =
      blockDnsResponse(std::span<const std::uint8_t>(exact.get(), answer.size()), output, length);
  if (result != BlockResult::kBlocked) {
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(output, Bytes(16001, 0xEE)) << "written although it failed";
  }
  output.resize(length);
  return {result, output};
}

// An upstream answer for example.com: a CNAME with a compressed owner, then the A record, and an
// EDNS record among the additionals.
Bytes UpstreamAnswer(std::uint16_t type) {
  // Header: id 0xBEEF, flags 0x8180 (a response with recursion desired and available), one
  // question, two answers, no authorities, one additional.
  Message message;
  message.Header(0xBEEF, 0x8180, 1, 2, 0, 1).Question("www.example.com", type);
  // The CNAME's owner points at the question name at offset 12; its data is an uncompressed name.
  message.Pointer(12).Record(kCNAME, Message().Name("edge.example.net").bytes);
  message.Name("edge.example.net").Record(type, Bytes(type == kAAAA ? 16 : 4, 93));
  message.bytes.push_back(0);  // root owner of the EDNS record
  // OPT record: its class field 1232 is the EDNS payload size, then TTL 0 and no data.
  message.U16(kOPT).U16(1232).U32(0).U16(0);
  return message.bytes;
}

TEST(BlockDnsResponse, AnswersAddressQuestionsWithTheNullAddress) {
  struct Case {
    std::uint16_t type;
    Bytes expectedAnswers;
  };
  // A and AAAA get one answer whose owner is a pointer to offset 12, with an all-zero address and
  // kBlockingTtl; MX gets none.
  const Case cases[] = {
      {kA, Message().Pointer(12).Record(kA, Bytes(4, 0), kBlockingTtl).bytes},
      {kAAAA, Message().Pointer(12).Record(kAAAA, Bytes(16, 0), kBlockingTtl).bytes},
      {kMX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Blocked blocked = Block(UpstreamAnswer(c.type));
    ASSERT_EQ(blocked.result, BlockResult::kBlocked);
    Message expected;
    // No authority or additional count is expected, so the CNAME, the upstream address record and
    // the EDNS record are all dropped.
    expected.Header(0xBEEF, 0x8180, 1, c.expectedAnswers.empty() ? 0 : 1)
        .Question("www.example.com", c.type)
        .Raw(c.expectedAnswers);
    EXPECT_EQ(blocked.output, expected.bytes);
  }
}

TEST(BlockDnsResponse, KeepsOpcodeAndRecursionFlagAndEveryQuestion) {
  // An error answer with two questions, the second name compressed into the first; no
  // recursion desired, opcode 2.
  Message answer;
  // 0x8000 marks a response, 2 << 11 puts opcode 2 in bits 11 to 14, and 0x0003 is response code
  // 3.
  answer.Header(7, 0x8000 | (2 << 11) | 0x0003, 2, 0);
  answer.Question("ads.example.org", kA);
  // 0xC010 points at offset 16: the header's 12 bytes and the 4 of the label "ads" come before
  // "example.org".
  answer.U16(0xC010).U16(kAAAA).U16(1);  // "example.org" of the first question
  Blocked blocked = Block(answer.bytes);
  ASSERT_EQ(blocked.result, BlockResult::kBlocked);

  Message expected;
  // The opcode stays, response code 3 is cleared and 0x0080, recursion available, is set; each
  // question gets an answer.
  expected.Header(7, 0x8000 | (2 << 11) | 0x0080, 2, 2);
  expected.Question("ads.example.org", kA).Question("example.org", kAAAA);
  expected.Pointer(12).Record(kA, Bytes(4, 0), kBlockingTtl);
  // Offset 33: 12 header bytes, 17 for the first name and 4 for its type and class.
  expected.Pointer(33).Record(kAAAA, Bytes(16, 0), kBlockingTtl);
  EXPECT_EQ(blocked.output, expected.bytes);
}

TEST(BlockDnsResponse, RefusesMalformedAnswers) {
  std::string label(63, 'a');
  Message longName;  // 321 bytes
  longName.Name(label + "." + label + "." + label + "." + label + "." + label);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Each case breaks one rule: too short for the header, a counted question or record absent or
  // cut, a label or pointer past the end, a pointer to itself or ahead, a label byte with top bits
  // 01, or a name over 255 bytes on the wire.
  const Case cases[] = {
      {"empty", {}},
      {"short header", Bytes(11, 0)},
      {"question missing", Message().Header(1, 0x8180, 1, 0).bytes},
      {"label past the end", Message().Header(1, 0x8180, 1, 0).Raw({5, 'a', 'b'}).bytes},
      {"question type cut", Message().Header(1, 0x8180, 1, 0).Name("a.b").U16(1).bytes},
      {"pointer to itself", Message().Header(1, 0x8180, 1, 0).Pointer(12).U16(1).U16(1).bytes},
      {"pointer forward", Message().Header(1, 0x8180, 1, 0).Pointer(40).U16(1).U16(1).bytes},
      {"pointer cut", Message().Header(1, 0x8180, 1, 0).Raw({0xC0}).bytes},
      {"reserved label type", Message().Header(1, 0x8180, 1, 0).Raw({0x41, 'a', 0}).bytes},
      {"name over 255 bytes",
       Message().Header(1, 0x8180, 1, 0).Raw(longName.bytes).U16(1).U16(1).bytes},
      {"record data past the end", Message()
                                       .Header(1, 0x8180, 1, 1)
                                       .Question("a.b", kA)
                                       .Pointer(12)
                                       .U16(kA)
                                       .U16(1)
                                       .U32(1)
                                       .U16(4)
                                       .Raw({1, 2, 3})
                                       .bytes},
      {"record count beyond the records", Message()
                                              .Header(1, 0x8180, 1, 2)
                                              .Question("a.b", kA)
                                              .Pointer(12)
                                              .Record(kA, {1, 2, 3, 4})
                                              .bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Block(c.bytes).result, BlockResult::kMalformed);
  }
}

TEST(BlockDnsResponse, NamesMayFillButNotPassTheLimit) {
  std::string label(63, 'a');
  // On the wire, three 64-byte labels, a 62-byte one and the root byte make 255; one more letter
  // makes 256.
  std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');  // 255
  Message fits, tooLong;
  fits.Header(1, 0x8180, 1, 0).Question(longest, kA);
  tooLong.Header(1, 0x8180, 1, 0).Question(longest + "b", kA);
  EXPECT_EQ(Block(fits.bytes).result, BlockResult::kBlocked);
  EXPECT_EQ(Block(tooLong.bytes).result, BlockResult::kMalformed);
}

TEST(BlockDnsResponse, EveryCutOfAnAnswerFailsCleanly) {
  Bytes answer = UpstreamAnswer(kA);
  // Every prefix shorter than the whole, even one cut inside the EDNS record that the output
  // drops, must be refused.
  for (std::size_t length = 0; length < answer.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Block(Bytes(answer.begin(), answer.begin() + length)).result,
              BlockResult::kMalformed);
  }
}

TEST(BlockDnsResponse, DamagedAnswersNeverReadOutsideTheInput) {
  std::mt19937 random(20240601);
  Bytes original = UpstreamAnswer(kAAAA);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = original;
    // One to four overwrites a round, by round number.
    for (int flips = 1 + round % 4; flips > 0; --flips) {
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    }
    Blocked blocked = Block(damaged);
    if (blocked.result == BlockResult::kBlocked) {
      // A blocked result holds at least a 12-byte header and keeps the damaged input's two-byte
      // id.
      ASSERT_GE(blocked.output.size(), 12u);
      EXPECT_TRUE(std::equal(damaged.begin(), damaged.begin() + 2, blocked.output.begin()));
    }
  }
}

TEST(BlockDnsResponse, ReportsWhenTheAnswerDoesNotFit) {
  Bytes answer = UpstreamAnswer(kA);
  std::size_t needed = Block(answer).output.size();
  EXPECT_EQ(Block(answer, needed).result, BlockResult::kBlocked);
  // The room offered counts, however large the buffer behind it.
  EXPECT_EQ(Block(answer, needed - 1).result, BlockResult::kNoRoom);
}

}  // namespace
}  // namespace quillet
