/*
 * Builds a DNS answer that blocks the names a given DNS message asks about. Parse walks the whole
 * input with DnsWireReader, keeping the header's id and flags and each question, and only checking
 * that every resource record fits. BlockingAnswer then writes a fresh message: the header, the
 * questions copied as they were, and one zero-address record for each A or AAAA question of class
 * IN. blockDnsResponse joins the two steps and copies the result out only if it fits the caller's
 * room.
 */
#include "netfilter/dnsblocker/DnsBlocker.h"

#include <algorithm>
#include <vector>

#include "netfilter/dnsblocker/DnsWireReader.h"

namespace quillet {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAAAA = 28;
constexpr std::uint16_t kClassIN = 1;

constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kOpcodeBits = 0x7800;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr std::uint16_t kFlagRecursionAvailable = 0x0080;

// Largest offset a 14-bit compression pointer can address.
constexpr std::size_t kMaxPointerOffset = 0x3FFF;

struct Question {
  std::vector<std::uint8_t> name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
};

// Walks the whole message; false when any part of it runs past the end or is no valid name.
bool Parse(std::span<const std::uint8_t> data, Message& message) {
  DnsWireReader reader(data);
  // The header is six 16-bit fields in order: id, flags, then the four section counts.
  std::uint16_t questions = 0, answers = 0, authorities = 0, additionals = 0;
  if (!reader.ReadU16(message.id) || !reader.ReadU16(message.flags) || !reader.ReadU16(questions) ||
      !reader.ReadU16(answers) || !reader.ReadU16(authorities) || !reader.ReadU16(additionals)) {
    return false;
  }
  for (std::uint16_t i = 0; i < questions; ++i) {
    Question question;
    if (!reader.ReadName(question.name) || !reader.ReadU16(question.type) ||
        !reader.ReadU16(question.klass)) {
      return false;
    }
    message.questions.push_back(std::move(question));
  }
  // The sum is taken in size_t because three 16-bit counts can exceed 65535. These records are
  // read only to check that they lie within the data and have valid names; the name buffer is
  // reused and thrown away.
  std::size_t records = std::size_t{answers} + authorities + additionals;
  std::vector<std::uint8_t> name;
  for (std::size_t i = 0; i < records; ++i) {
    std::uint16_t type = 0, klass = 0, dataLength = 0;
    std::uint32_t ttl = 0;
    if (!reader.ReadName(name) || !reader.ReadU16(type) || !reader.ReadU16(klass) ||
        !reader.ReadU32(ttl) || !reader.ReadU16(dataLength) || !reader.Skip(dataLength)) {
      return false;
    }
  }
  return true;
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, static_cast<std::uint16_t>(value >> 16));
  PutU16(out, static_cast<std::uint16_t>(value));
}

// Gives the length of the record data to write, where 0 means the question gets no answer record.
std::size_t AddressLength(const Question& question) {
  if (question.klass != kClassIN) return 0;
  if (question.type == kTypeA) return 4;
  if (question.type == kTypeAAAA) return 16;
  return 0;
}

std::vector<std::uint8_t> BlockingAnswer(const Message& message) {
  std::vector<std::uint8_t> out;
  // The cast cannot truncate, since the question count itself came from a 16-bit header field.
  std::uint16_t answerCount = static_cast<std::uint16_t>(
      std::count_if(message.questions.begin(), message.questions.end(),
                    [](const Question& question) { return AddressLength(question) != 0; }));
  PutU16(out, message.id);
  // The response bit is set, the opcode and recursion-desired bits are copied, and
  // recursion-available is set. Every other bit, including the response code, is zero, which
  // reports success.
  PutU16(out, kFlagResponse | (message.flags & (kOpcodeBits | kFlagRecursionDesired)) |
                  kFlagRecursionAvailable);
  PutU16(out, static_cast<std::uint16_t>(message.questions.size()));
  PutU16(out, answerCount);
  PutU16(out, 0);
  PutU16(out, 0);
  // Records where each copied question name starts in out; the first name starts at 12, right
  // after the header.
  std::vector<std::size_t> nameOffsets;
  for (const Question& question : message.questions) {
    nameOffsets.push_back(out.size());
    out.insert(out.end(), question.name.begin(), question.name.end());
    PutU16(out, question.type);
    PutU16(out, question.klass);
  }
  for (std::size_t i = 0; i < message.questions.size(); ++i) {
    const Question& question = message.questions[i];
    std::size_t length = AddressLength(question);
    if (length == 0) continue;
    // The first question's name at offset 12 gives the pointer 0xC00C. A name starting past 0x3FFF
    // cannot be pointed to, so it is written out whole again.
    if (nameOffsets[i] <= kMaxPointerOffset) {
      PutU16(out, static_cast<std::uint16_t>(0xC000 | nameOffsets[i]));
    } else {
      out.insert(out.end(), question.name.begin(), question.name.end());
    }
    PutU16(out, question.type);
    PutU16(out, kClassIN);
    PutU32(out, kBlockingTtl);
    PutU16(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), length, 0);  // 0.0.0.0 or ::
  }
  return out;
}

}  // namespace

BlockResult blockDnsResponse(std::span<const std::uint8_t> answer, std::span<std::uint8_t> output,
                             std::size_t& outputLength) {
  // The room is bounded by both the stated length and the span. outputLength is zeroed before
  // parsing so that every failure reports 0.
  std::size_t room = std::min(outputLength, output.size());
  outputLength = 0;
  Message message;
  if (!Parse(answer, message)) return BlockResult::kMalformed;
  std::vector<std::uint8_t> blocking = BlockingAnswer(message);
  // Nothing is written to the output when the answer does not fit.
  if (blocking.size() > room) return BlockResult::kNoRoom;
  std::copy(blocking.begin(), blocking.end(), output.begin());
  outputLength = blocking.size();
  return BlockResult::kBlocked;
}

}  // namespace quillet
