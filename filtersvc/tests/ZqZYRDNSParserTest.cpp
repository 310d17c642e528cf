#include "filtersvc/dns/ZqZYRDNSParser.h"

#include <gtest/gtest.h>

#include <vector>

#include "filtersvc/tests/DnsMessage.h"

namespace morvane {
namespace {

using Message = testing::DnsMessage;

bool Parses(const Message& message) {
  TZqZYRDNSParser parser;
  return parser.ParseBuffer(message.bytes.data(), message.bytes.size());
}

// A response that uses every kind of data the parser keeps, with names compressed in owner
// names and in record data, and a pointer to a name that itself ends in a pointer.
class DnsFullResponse : public ::testing::Test {
 protected:
  DnsFullResponse() {
    m.Header(0x8580, 1, 5, 1, 1);
    const uint16_t question = m.Here();  // www.example.com
    m.Name("www.example.com").Word(1).Word(1);
    const uint16_t example = question + 4;  // example.com inside it

    m.Pointer(question).RecordHead(5, 6, 60);
    const uint16_t cdn = m.Here();  // cdn.example.com, compressed
    m.Labels("cdn").Pointer(example);

    m.Pointer(cdn).RecordHead(1, 4, 0xFFFFFFFF).Bytes({93, 0, 184, 7});
    m.Pointer(cdn).RecordHead(28, 16).Bytes(
        {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    m.Pointer(example).RecordHead(15, 9).Word(10).Labels("mail").Pointer(example);
    m.Byte(0).RecordHead(12, 2).Pointer(cdn);  // a root owner name

    // Authority: a start of authority, kept raw, pointers and all.
    m.Pointer(example).RecordHead(6, 32).Labels("ns").Pointer(example).Labels("host").Pointer(
        example);
    m.LongWord(2024010101).LongWord(7200).LongWord(900).LongWord(1209600).LongWord(60);
    soaData.assign(m.bytes.end() - 32, m.bytes.end());

    m.Labels("ns").Pointer(example).RecordHead(1, 4).Bytes({192, 0, 2, 53});
  }

  Message m;
  std::vector<uint8_t> soaData;
};

TEST_F(DnsFullResponse, ReadsEverySectionAndRecordKind) {
  TZqZYRDNSParser parser;
  ASSERT_TRUE(parser.ParseBuffer(m.bytes.data(), m.bytes.size()));

  EXPECT_EQ(parser.Id(), 0x1234);
  EXPECT_FALSE(parser.IsQuery());
  ASSERT_EQ(parser.Questions().Count(), 1u);
  const auto& question = parser.Questions().Item(0);
  EXPECT_EQ(question.name, "www.example.com");
  EXPECT_EQ(question.type, 1);
  EXPECT_EQ(question.dnsClass, 1);

  ASSERT_EQ(parser.Answers().Count(), 5u);
  const auto& cname = parser.Answers().Item(0);
  EXPECT_EQ(cname.name, "www.example.com");
  EXPECT_EQ(cname.type, 5);
  EXPECT_EQ(cname.ttl, 60u);
  EXPECT_EQ(cname.data.targetName, "cdn.example.com");

  const auto& a = parser.Answers().Item(1);
  EXPECT_EQ(a.name, "cdn.example.com");  // through a pointer to a name that ends in a pointer
  EXPECT_EQ(a.ttl, 0xFFFFFFFFu);
  EXPECT_EQ(a.data.address, "93.0.184.7");
  EXPECT_EQ(a.data.targetName, "");

  const auto& aaaa = parser.Answers().Item(2);
  EXPECT_EQ(aaaa.type, 28);
  EXPECT_EQ(aaaa.data.address, "");
  EXPECT_TRUE(aaaa.data.rawData.empty());

  const auto& mx = parser.Answers().Item(3);
  EXPECT_EQ(mx.name, "example.com");
  EXPECT_EQ(mx.data.preference, 10);
  EXPECT_EQ(mx.data.targetName, "mail.example.com");

  const auto& ptr = parser.Answers().Item(4);
  EXPECT_EQ(ptr.name, "");
  EXPECT_EQ(ptr.data.targetName, "cdn.example.com");

  ASSERT_EQ(parser.Authority().Count(), 1u);
  EXPECT_EQ(parser.Authority().Item(0).type, 6);
  EXPECT_EQ(parser.Authority().Item(0).data.rawData, soaData);

  ASSERT_EQ(parser.Additional().Count(), 1u);
  EXPECT_EQ(parser.Additional().Item(0).name, "ns.example.com");
  EXPECT_EQ(parser.Additional().Item(0).data.address, "192.0.2.53");
}

TEST_F(DnsFullResponse, EveryTruncationFailsAndTrailingBytesAreIgnored) {
  for (size_t length = 0; length < m.bytes.size(); ++length) {
    TZqZYRDNSParser parser;
    EXPECT_FALSE(parser.ParseBuffer(m.bytes.data(), length)) << "cut at " << length;
  }
  m.Bytes({0xC0, 0xFF, 0x41});
  EXPECT_TRUE(Parses(m));
}

TEST_F(DnsFullResponse, ItemsBeforeAFailureStayAndASecondParseAppends) {
  TZqZYRDNSParser parser;
  // Cut inside the MX record: the question and the three answers before it stay.
  const size_t mxCut = 12 + 21 + 18 + 16 + 28 + 12;
  EXPECT_FALSE(parser.ParseBuffer(m.bytes.data(), mxCut));
  EXPECT_EQ(parser.Questions().Count(), 1u);
  ASSERT_EQ(parser.Answers().Count(), 3u);
  EXPECT_EQ(parser.Answers().Item(2).type, 28);
  EXPECT_EQ(parser.Authority().Count(), 0u);

  EXPECT_TRUE(parser.ParseBuffer(m.bytes.data(), m.bytes.size()));
  EXPECT_EQ(parser.Questions().Count(), 2u);
  EXPECT_EQ(parser.Answers().Count(), 8u);
  EXPECT_THROW(parser.Answers().Item(8), std::out_of_range);
}

TEST(ZqZYRDNSParser, Header) {
  struct Case {
    uint16_t flags;
    bool isQuery;
    uint8_t opcode;
    TZqZYRDNSHeaderFlags headerFlags;
    uint8_t z, rcode;
  };
  const Case cases[] = {
      {0x8180, false, 0, {.recursionDesired = true, .recursionAvailable = true}, 0, 0},
      {0x0100, true, 0, {.recursionDesired = true}, 0, 0},
      {0x8583, false, 0, {true, false, true, true}, 0, 3},
      {0x2A00, true, 5, {.truncated = true}, 0, 0},
      {0x7C70, true, 15, {.authoritativeAnswer = true}, 7, 0},
      {0xFFFF, false, 15, {true, true, true, true}, 7, 15},
  };
  for (const auto& c : cases) {
    Message m;
    m.Header(c.flags, 0, 0);
    TZqZYRDNSParser parser;
    ASSERT_TRUE(parser.ParseBuffer(m.bytes.data(), m.bytes.size())) << std::hex << c.flags;
    EXPECT_EQ(parser.IsQuery(), c.isQuery) << std::hex << c.flags;
    EXPECT_EQ(parser.Opcode(), c.opcode) << std::hex << c.flags;
    EXPECT_EQ(parser.HeaderFlags(), c.headerFlags) << std::hex << c.flags;
    EXPECT_EQ(parser.Z(), c.z) << std::hex << c.flags;
    EXPECT_EQ(parser.Rcode(), c.rcode) << std::hex << c.flags;
    EXPECT_EQ(parser.Questions().Count() + parser.Answers().Count() + parser.Authority().Count() +
                  parser.Additional().Count(),
              0u);
  }
  EXPECT_FALSE(TZqZYRDNSParser().ParseBuffer(nullptr, 12));
}

// Names at the start of the question section, at offset 12, followed by type and class.
TEST(ZqZYRDNSParser, NamesAndCompressionPointers) {
  struct Case {
    const char* what;
    Message question;  // after the header
    bool parses;
    std::string name;
  };
  auto chain = [](int pointers) {  // pointer to pointer to ... to "a"
    Message q;
    for (int i = 1; i <= pointers; ++i) q.Pointer(12 + 2 * i);
    return q.Name("a").Word(1).Word(1);
  };
  std::string label63(63, 'x');
  std::string longest = label63 + '.' + label63 + '.' + label63 + '.' + std::string(61, 'x');
  Case cases[] = {
      {"root", Message().Byte(0).Word(1).Word(1), true, ""},
      {"bytes as they are", Message().Bytes({2, 'A', '.', 1, 0xE9, 0}).Word(1).Word(1), true,
       "A..\xE9"},
      {"255 octets", Message().Name(longest).Word(1).Word(1), true, longest},
      {"256 octets", Message().Name(longest + "x").Word(1).Word(1), false, ""},
      {"127 labels, each through a pointer",
       [] {
         Message q;
         for (int i = 0; i < 126; ++i) q.Labels("a").Pointer(12 + 4 * (i + 1));
         return q.Name("a").Word(1).Word(1);
       }(),
       true,
       [] {
         std::string name = "a";
         for (int i = 0; i < 126; ++i) name += ".a";
         return name;
       }()},
      {"chain of 128 pointers", chain(128), true, "a"},
      {"chain of 129 pointers", chain(129), false, ""},
      {"pointer to itself", Message().Pointer(12).Word(1).Word(1), false, ""},
      {"ring of two names", Message().Labels("a").Pointer(16).Labels("b").Pointer(12), false, ""},
      {"pointer to the end", Message().Pointer(16).Word(1), false, ""},
      {"pointer past the end", Message().Pointer(0x3FFF).Word(1).Word(1), false, ""},
      {"pointer cut off", Message().Labels("a").Byte(0xC0), false, ""},
      {"length bits 01", Message().Bytes({0x41, 'a', 0}).Word(1).Word(1), false, ""},
      {"length bits 10", Message().Bytes({0x81, 'a', 0}).Word(1).Word(1), false, ""},
      {"label past the end", Message().Bytes({5, 'a', 'b'}), false, ""},
      {"no zero byte", Message().Labels("a.b"), false, ""},
  };
  for (auto& c : cases) {
    Message m;
    m.Header(0x0100, 1, 0);
    m.bytes.insert(m.bytes.end(), c.question.bytes.begin(), c.question.bytes.end());
    TZqZYRDNSParser parser;
    ASSERT_EQ(parser.ParseBuffer(m.bytes.data(), m.bytes.size()), c.parses) << c.what;
    if (c.parses) {
      EXPECT_EQ(parser.Questions().Item(0).name, c.name) << c.what;
    }
  }
}

TEST(ZqZYRDNSParser, ReaderContinuesAfterTheFirstPointerOfAName) {
  Message m;
  m.Header(0x0100, 2, 0).Name("example.com").Word(1).Word(1);
  m.Labels("www").Pointer(12).Word(28).Word(3);
  TZqZYRDNSParser parser;
  ASSERT_TRUE(parser.ParseBuffer(m.bytes.data(), m.bytes.size()));
  const auto& second = parser.Questions().Item(1);
  EXPECT_EQ(second.name, "www.example.com");
  EXPECT_EQ(second.type, 28);
  EXPECT_EQ(second.dnsClass, 3);
}

// The record's data must lie within the message and its decoded values within the data.
TEST(ZqZYRDNSParser, RecordData) {
  struct Case {
    const char* what;
    Message records;  // answers after the question "a.b", from offset 21
    uint16_t count;
    bool parses;
  };
  const Message next = Message().Pointer(12).RecordHead(1, 4).Bytes({10, 0, 0, 1});
  auto then = [](Message record, const Message& after) {
    record.bytes.insert(record.bytes.end(), after.bytes.begin(), after.bytes.end());
    return record;
  };
  const Case cases[] = {
      {"type 0 keeps nothing", then(Message().Pointer(12).RecordHead(0, 3).Bytes({1, 2, 3}), next),
       2, true},
      {"TXT keeps nothing",
       then(Message().Pointer(12).RecordHead(16, 3).Bytes({2, 'h', 'i'}), next), 2, true},
      {"A with longer data",
       then(Message().Pointer(12).RecordHead(1, 6).Bytes({1, 2, 3, 4, 5, 6}), next), 2, true},
      // Each of these would read its value from the next record.
      {"A with two bytes", then(Message().Pointer(12).RecordHead(1, 2).Bytes({1, 2}), next), 2,
       false},
      {"CNAME longer than its data", then(Message().Pointer(12).RecordHead(5, 1).Name("x"), next),
       2, false},
      {"MX without a name", then(Message().Pointer(12).RecordHead(15, 2).Word(10), next), 2, false},
      // Cut off by the end of the message.
      {"A cut off", Message().Pointer(12).RecordHead(1, 4).Bytes({1, 2, 3}), 1, false},
      {"CNAME pointer past the end", Message().Pointer(12).RecordHead(5, 2).Pointer(0x300), 1,
       false},
      {"SOA data past the end", Message().Pointer(12).RecordHead(6, 5).Bytes({1, 2, 3, 4}), 1,
       false},
      {"AAAA data past the end", Message().Pointer(12).RecordHead(28, 16).Bytes({1, 2}), 1, false},
      {"type 99 data past the end", Message().Pointer(12).RecordHead(99, 1), 1, false},
      {"TTL cut off", Message().Pointer(12).Word(1).Word(1).Word(0), 1, false},
  };
  for (const auto& c : cases) {
    Message m;
    m.Header(0x8180, 1, c.count).Name("a.b").Word(1).Word(1);
    m.bytes.insert(m.bytes.end(), c.records.bytes.begin(), c.records.bytes.end());
    TZqZYRDNSParser parser;
    ASSERT_EQ(parser.ParseBuffer(m.bytes.data(), m.bytes.size()), c.parses) << c.what;
    if (!c.parses) continue;
    const auto& first = parser.Answers().Item(0);
    EXPECT_TRUE(first.data.rawData.empty()) << c.what;
    EXPECT_EQ(first.data.address, first.type == 1 ? "1.2.3.4" : "") << c.what;
    // The next record is read from the end of the data, whatever the decoding consumed.
    EXPECT_EQ(parser.Answers().Item(1).data.address, "10.0.0.1") << c.what;
  }
}

TEST(ZqZYRDNSParser, CountsLargerThanTheMessageFail) {
  Message m;
  m.Header(0x8180, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF).Name("a.b").Word(1).Word(1);
  TZqZYRDNSParser parser;
  EXPECT_FALSE(parser.ParseBuffer(m.bytes.data(), m.bytes.size()));
  EXPECT_EQ(parser.Questions().Count(), 1u);
}

}  // namespace
}  // namespace morvane
