// A DNS answer from outside turned into one that blocks its names: the input is two bytes of
// room for the blocking answer, then the answer. The output buffer is larger than the room by a
// guard of known bytes. Beyond the sanitizers' checks: nothing is written past the room, a
// failure gives no length, and a blocking answer is a well-formed message that blocks itself
// to the same bytes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "netfilter/dnsblocker/DnsBlocker.h"
#include "platform/testing/Fuzzing.h"

namespace {

using platform::testing::FuzzRequire;
using quillet::BlockResult;

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const std::size_t room = std::size_t{input.TakeByte()} << 8 | input.TakeByte();
  const std::span<const std::uint8_t> answer(reinterpret_cast<const uint8_t*>(input.Rest().data()),
                                             input.Rest().size());

  std::vector<std::uint8_t> output(room + kGuard, kGuardByte);
  std::size_t length = room;
  const BlockResult result = quillet::blockDnsResponse(answer, output, length);
  FuzzRequire(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(room), output.end(),
                          [](std::uint8_t byte) { return byte == kGuardByte; }),
              "nothing is written past the room");
  if (result != BlockResult::kBlocked) {
    FuzzRequire(length == 0, "a failure gives no length");
    return 0;
  }
  FuzzRequire(length <= room && length >= 12, "a blocking answer has a header and fits");
  FuzzRequire(std::equal(answer.begin(), answer.begin() + 2, output.begin()),
              "a blocking answer keeps the id");

  const std::span<const std::uint8_t> blocking(output.data(), length);
  std::vector<std::uint8_t> again(length);
  std::size_t againLength = length;
  FuzzRequire(
      quillet::blockDnsResponse(blocking, again, againLength) == BlockResult::kBlocked &&
          std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(againLength),
                     blocking.begin(), blocking.end()),
      "a blocking answer blocks itself to the same bytes");
  return 0;
}
