/*
 * Parse reads the 12-byte header, splits the flags word into its fields, and then loads the four
 * sections in order using the header's counts. It stops at the first item that fails. Each
 * record's LoadFromStream reads the name and the fixed fields, then DecodeData handles the
 * type-specific data. Names go through ReadName, which may jump back to earlier bytes through
 * compression pointers. A single TZqMotorolaStream position carries the cursor through all of
 * these calls.
 */
#include "filtersvc/dns/ZqZYRDNSParser.h"

#include <optional>

#include "filtersvc/dns/ZqBits.h"

namespace morvane {
namespace {

// The top two bits of a length byte: 00 starts a label and 11 a pointer. ReadName rejects 01 and
// 10.
constexpr uint8_t kLabel = 0b00, kPointer = 0b11;

bool IsRawKeptType(uint16_t type) {
  return type == 3 || type == 4 || (type >= 6 && type <= 11) || type == 13 || type == 14;
}

// The first data byte becomes the first number, so 0xC0A80001 gives 192.168.0.1.
std::string DottedAddress(uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 0xFF) + '.' +
         std::to_string(address >> 8 & 0xFF) + '.' + std::to_string(address & 0xFF);
}

bool DecodeData(TZqMotorolaStream& reader, uint16_t type, uint16_t dataLength,
                TZqZYRDNSRRData& data) {
  switch (type) {
    case 1: {
      uint32_t address = 0;
      if (!reader.ReadLongWord(address)) return false;
      data.address = DottedAddress(address);
      return true;
    }
    case 2:
    case 5:
    case 12:
      return TZqZYRDNSBase::ReadName(reader, data.targetName);
    case 15:
      return reader.ReadWord(data.preference) && TZqZYRDNSBase::ReadName(reader, data.targetName);
    // Raw-kept types copy exactly dataLength bytes. Any other type decodes nothing here, and
    // LoadFromStream skips its data.
    default:
      if (IsRawKeptType(type)) return reader.ReadBytes(dataLength, data.rawData);
      return true;
  }
}

template <typename Entry>
bool LoadSection(TZqMotorolaStream& reader, uint16_t count, TZqZYRDNSList<Entry>& list) {
  for (uint16_t i = 0; i < count; ++i) {
    Entry item;
    if (!item.LoadFromStream(reader)) return false;
    list.Add(std::move(item));
  }
  return true;
}

}  // namespace

bool TZqZYRDNSBase::ReadName(TZqMotorolaStream& reader, std::string& name) {
  std::string text;
  std::optional<size_t> resumeAt;
  // Counts wire octets, not text. Each label costs its length plus one, and the final zero costs
  // one more, so labels "ab" and "c" use 6 octets.
  size_t octets = 1;  // the terminating zero byte
  int pointers = 0;
  for (;;) {
    uint8_t length = 0;
    if (!reader.ReadByte(length)) return false;
    const auto kind = ExtractBits(length, 7, 2);
    if (kind == kLabel) {
      if (length == 0) break;
      octets += 1 + length;
      if (octets > kMaxNameOctets) return false;
      if (!text.empty()) text += '.';
      if (!reader.ReadBytes(length, text)) return false;
    } else if (kind == kPointer) {
      uint8_t low = 0;
      if (!reader.ReadByte(low)) return false;
      if (++pointers > kMaxPointersPerName) return false;
      // Only the first pointer sets the resume point. Later pointers lie inside the name already
      // jumped to, while the caller must continue right after the first pointer's two bytes.
      if (!resumeAt) resumeAt = reader.Position();
      // The offset is the low six bits of the first byte followed by the whole second byte: C0 0C
      // points to offset 12, the first byte after the header.
      reader.SetPosition(ExtractBits(length, 5, 6) << 8 | low);
    } else {
      return false;
    }
  }
  // Without a pointer, the reader already sits after the name's zero byte.
  if (resumeAt) reader.SetPosition(*resumeAt);
  name = std::move(text);
  return true;
}

bool TZqZYRDNSQuery::LoadFromStream(TZqMotorolaStream& reader) {
  return ReadName(reader, name) && reader.ReadWord(type) && reader.ReadWord(dnsClass);
}

bool TZqZYRDNSResource::LoadFromStream(TZqMotorolaStream& reader) {
  uint16_t dataLength = 0;
  if (!ReadName(reader, name) || !reader.ReadWord(type) || !reader.ReadWord(dnsClass) ||
      !reader.ReadLongWord(ttl) || !reader.ReadWord(dataLength)) {
    return false;
  }
  // A record cut off by the end of the datagram is a truncated message, whatever its type.
  if (reader.Remaining() < dataLength) return false;
  const size_t dataEnd = reader.Position() + dataLength;
  if (!DecodeData(reader, type, dataLength, data)) return false;
  // Decoded values must come from this record's own data, not from the bytes after it.
  if (reader.Position() > dataEnd) return false;
  // Skips any data bytes that were not decoded, such as those of types DecodeData does not keep.
  reader.SetPosition(dataEnd);
  return true;
}

bool TZqZYRDNSParser::ParseBuffer(const uint8_t* data, size_t count) {
  // A null pointer is read as an empty message, so the header read that follows fails.
  if (data == nullptr) count = 0;
  return Parse(std::span<const uint8_t>(data, count));
}

bool TZqZYRDNSParser::Parse(std::span<const uint8_t> message) {
  TZqMotorolaStream reader(message);
  uint16_t flags = 0;
  if (!reader.ReadWord(id_) || !reader.ReadWord(flags)) return false;
  // Bit 15 is clear for a query and set for a response.
  isQuery_ = !IsBitSet(flags, 15);
  opcode_ = static_cast<uint8_t>(ExtractBits(flags, 14, 4));
  headerFlags_ = {.authoritativeAnswer = IsBitSet(flags, 10),
                  .truncated = IsBitSet(flags, 9),
                  .recursionDesired = IsBitSet(flags, 8),
                  .recursionAvailable = IsBitSet(flags, 7)};
  z_ = static_cast<uint8_t>(ExtractBits(flags, 6, 3));
  rcode_ = static_cast<uint8_t>(ExtractBits(flags, 3, 4));

  uint16_t questionCount = 0, answerCount = 0, authorityCount = 0, additionalCount = 0;
  if (!reader.ReadWord(questionCount) || !reader.ReadWord(answerCount) ||
      !reader.ReadWord(authorityCount) || !reader.ReadWord(additionalCount)) {
    return false;
  }
  // The && chain stops at the first failed section, so the sections after it stay empty.
  return LoadSection(reader, questionCount, questions_) &&
         LoadSection(reader, answerCount, answers_) &&
         LoadSection(reader, authorityCount, authority_) &&
         LoadSection(reader, additionalCount, additional_);
}

}  // namespace morvane
