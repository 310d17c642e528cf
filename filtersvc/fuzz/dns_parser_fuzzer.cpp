// Feeds arbitrary datagrams to the DNS message parser. Beyond the sanitizers' checks: every name
// fits in a DNS name, and a successful parse holds exactly the items the header announced.
#include <cstdint>
#include <cstdlib>

#include "filtersvc/dns/ZqZYRDNSParser.h"

namespace {

using morvane::TZqZYRDNSResourceList;

constexpr size_t kMaxNameText = 253;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckRecords(const TZqZYRDNSResourceList& records, size_t messageSize) {
  for (const auto& record : records) {
    Require(record.name.size() <= kMaxNameText);
    Require(record.data.targetName.size() <= kMaxNameText);
    Require(record.data.rawData.size() <= messageSize);
    Require(record.data.address.size() <= 15);
  }
}

size_t CountAt(const uint8_t* data, size_t offset) {
  return size_t{data[offset]} << 8 | data[offset + 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvane::TZqZYRDNSParser parser;
  const bool parsed = parser.ParseBuffer(data, size);
  Require(!parsed || size >= 12);

  for (const auto& question : parser.Questions()) Require(question.name.size() <= kMaxNameText);
  CheckRecords(parser.Answers(), size);
  CheckRecords(parser.Authority(), size);
  CheckRecords(parser.Additional(), size);
  if (parsed) {
    Require(parser.Questions().Count() == CountAt(data, 4));
    Require(parser.Answers().Count() == CountAt(data, 6));
    Require(parser.Authority().Count() == CountAt(data, 8));
    Require(parser.Additional().Count() == CountAt(data, 10));
  }
  return 0;
}
