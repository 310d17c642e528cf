// Reader of DNS messages in the RFC 1035 wire format: header, questions, answer, authority and
// additional records, compressed names. It only reads; the datagram is untrusted, so every read
// is bounded by the message and a malformed message makes the parse return false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filtersvc/dns/ZqMotorolaStream.h"

namespace morvane {

struct TZqZYRDNSBase {
  // Reads a name, following compression pointers, as dotted text: labels joined by "." as they
  // are (no case change, no escaping); the root name is "". The reader is left after the name's
  // zero byte, or after its first pointer. Fails, leaving `name` alone, on a name that is cut off,
  // uses the reserved length bits 01 or 10, is longer than 255 octets or follows more than
  // kMaxPointersPerName pointers (so pointer loops end).
  static bool ReadName(TZqMotorolaStream& reader, std::string& name);

  static constexpr int kMaxPointersPerName = 128;
  static constexpr size_t kMaxNameOctets = 255;
};

struct TZqZYRDNSQuery : TZqZYRDNSBase {
  uint16_t dnsClass = 1;
  std::string name;
  uint16_t type = 0;

  bool LoadFromStream(TZqMotorolaStream& reader);
};

// What is kept of a record's data depends on its type; the other fields stay empty.
struct TZqZYRDNSRRData {
  std::string address;           // A: dotted decimal, first data byte first
  std::vector<uint8_t> rawData;  // types 3, 4, 6 to 11, 13, 14: the data as it is
  std::string targetName;        // NS, CNAME, PTR; MX: the exchange
  uint16_t preference = 0;       // MX
};

struct TZqZYRDNSResource : TZqZYRDNSBase {
  uint16_t dnsClass = 1;
  TZqZYRDNSRRData data;
  std::string name;
  uint32_t ttl = 0;
  uint16_t type = 0;

  // Fails when the record, its data included, does not lie within the message, or when its
  // data cannot be decoded within its data length.
  bool LoadFromStream(TZqMotorolaStream& reader);
};

template <typename Entry>
class TZqZYRDNSList {
 public:
  size_t Add(Entry item) {
    items_.push_back(std::move(item));
    return items_.size() - 1;
  }
  size_t Count() const { return items_.size(); }
  // Throws std::out_of_range for an index at or past Count().
  const Entry& Item(size_t index) const { return items_.at(index); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Entry> items_;
};

using TZqZYRDNSQueryList = TZqZYRDNSList<TZqZYRDNSQuery>;
using TZqZYRDNSResourceList = TZqZYRDNSList<TZqZYRDNSResource>;

struct TZqZYRDNSHeaderFlags {
  bool authoritativeAnswer = false;
  bool truncated = false;
  bool recursionDesired = false;
  bool recursionAvailable = false;
  bool operator==(const TZqZYRDNSHeaderFlags&) const = default;
};

// One parsed message. A second parse on the same object appends to the lists.
class TZqZYRDNSParser {
 public:
  // True when the header and every item that its counts announce were read; bytes after the
  // last record are not looked at. On false, the items read before the failure stay in the
  // lists. The bytes are read in place and need to live only for the call.
  bool ParseBuffer(const uint8_t* data, size_t count);
  bool Parse(std::span<const uint8_t> message);

  uint16_t Id() const { return id_; }
  bool IsQuery() const { return isQuery_; }
  uint8_t Opcode() const { return opcode_; }
  TZqZYRDNSHeaderFlags HeaderFlags() const { return headerFlags_; }
  uint8_t Z() const { return z_; }
  uint8_t Rcode() const { return rcode_; }
  const TZqZYRDNSQueryList& Questions() const { return questions_; }
  const TZqZYRDNSResourceList& Answers() const { return answers_; }
  const TZqZYRDNSResourceList& Authority() const { return authority_; }
  const TZqZYRDNSResourceList& Additional() const { return additional_; }

 private:
  TZqZYRDNSResourceList additional_;
  TZqZYRDNSResourceList answers_;
  TZqZYRDNSHeaderFlags headerFlags_;
  uint8_t z_ = 0;
  uint16_t id_ = 0;
  bool isQuery_ = false;
  TZqZYRDNSResourceList authority_;
  uint8_t opcode_ = 0;
  TZqZYRDNSQueryList questions_;
  uint8_t rcode_ = 0;
};

}  // namespace morvane
