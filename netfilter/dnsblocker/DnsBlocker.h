// quillet: turns a DNS answer into one that blocks the name it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillet {

enum class BlockResult {
  kBlocked,    // the output holds the blocking answer
  kMalformed,  // the answer is no well-formed DNS message
  kNoRoom,     // the blocking answer does not fit the output
};

// Time to live of the blocking records, short so that a site let through again resolves soon.
inline constexpr std::uint32_t kBlockingTtl = 60;

// The blocking answer keeps the answer's id, opcode, recursion flag and questions, reports
// success, and answers every A question of class IN with 0.0.0.0 and every AAAA question with
// ::; other questions get no record. It has no authority or additional records.
// outputLength: in, how many bytes of the output may be used; out, the answer's length, 0 on
// failure. No byte outside the answer is read, none outside that room written.
BlockResult blockDnsResponse(std::span<const std::uint8_t> answer, std::span<std::uint8_t> output,
                             std::size_t& outputLength);

}  // namespace quillet
