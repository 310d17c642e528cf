// What the cutters' fuzzers share: one step of a connection handed to its cutter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter::fuzzing {

// The bytes of the side the step's byte names (even: the program, odd: the server; 0xFF and
// 0xFE end them instead), kept in that side's stream as handed over.
inline void Step(ConnectionCutter& cutter, std::uint8_t side, std::string_view bytes,
                 std::string& fromProgram, std::string& fromServer) {
  if (side == 0xFF) {
    cutter.ProgramEnded();
  } else if (side == 0xFE) {
    cutter.ServerEnded();
  } else if (side % 2 == 0) {
    fromProgram.append(bytes);
    cutter.FromProgram(bytes);
  } else {
    fromServer.append(bytes);
    cutter.FromServer(bytes);
  }
}

}  // namespace netfilter::fuzzing
