/*
 * Checks a number against bounds that both count as inside: with range 1 to 60, 60 comes back
 * unchanged, while 61 gives nothing plus the debug line "minutes 61 ignored: outside 1 to 60".
 */
#include "foundation/NumberRange.h"

#include <string>

#include "foundation/LoggerUDP.h"

namespace morvane {

std::optional<int32_t> InRange(std::string_view what, int32_t value, NumberRange range) {
  if (value >= range.low && value <= range.high) return value;
  WriteDebugLog(std::string(what) + " " + std::to_string(value) + " ignored: outside " +
                std::to_string(range.low) + " to " + std::to_string(range.high));
  return std::nullopt;
}

}  // namespace morvane
