// Feeds arbitrary datagrams to the DNS message parser. Beyond the sanitizers' checks: every name
// fits in a DNS name, and a successful parse holds exactly the items the header announced.
#include <cstdint>

#include "filtersvc/dns/ZqZYRDNSParser.h"
#include "platform/testing/Fuzzing.h"

namespace {

using morvane::TZqZYRDNSResourceList;
using platform::testing::FuzzRequire;

// 253 characters is the text form of 255 wire octets: the length bytes become dots, except the
// first, which is dropped along with the final zero.
constexpr size_t kMaxNameText = 253;

void CheckRecords(const TZqZYRDNSResourceList& records, size_t messageSize) {
  for (const auto& record : records) {
    FuzzRequire(record.name.size() <= kMaxNameText, "a name fits in a DNS name");
    FuzzRequire(record.data.targetName.size() <= kMaxNameText, "a target fits in a DNS name");
    // Raw data is copied only from the message's own bytes, so it can never be longer than the
    // input.
    FuzzRequire(record.data.rawData.size() <= messageSize, "record data lies in the message");
    FuzzRequire(record.data.address.size() <= 15, "an address is dotted IPv4");
  }
}

// Reads a big-endian header count. It is called only after a successful parse, which means at
// least 12 bytes are there.
size_t CountAt(const uint8_t* data, size_t offset) {
  return size_t{data[offset]} << 8 | data[offset + 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvane::TZqZYRDNSParser parser;
  const bool parsed = parser.ParseBuffer(data, size);
  // The header is six 16-bit words, 12 bytes, so no shorter input may parse.
  FuzzRequire(!parsed || size >= 12, "a parsed message has a header");

  // These checks also run after a failed parse, because the items read before the failure stay in
  // the lists.
  for (const auto& question : parser.Questions()) {
    FuzzRequire(question.name.size() <= kMaxNameText, "a question fits in a DNS name");
  }
  CheckRecords(parser.Answers(), size);
  CheckRecords(parser.Authority(), size);
  CheckRecords(parser.Additional(), size);
  if (parsed) {
    FuzzRequire(parser.Questions().Count() == CountAt(data, 4) &&
                    parser.Answers().Count() == CountAt(data, 6) &&
                    parser.Authority().Count() == CountAt(data, 8) &&
                    parser.Additional().Count() == CountAt(data, 10),
                "a parse holds the items its header announced");
  }
  return 0;
}
