// Handing a cut object to the protocol library, and what the cutter does next.
#pragma once

#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace netfilter {

// The most a cutter collects of one object before it lets the object go on as it came: larger
// than any page or mail a filter reads, and a cap on what one connection makes the driver hold.
inline constexpr std::size_t kMaxCollected = 128 * 1024 * 1024;

enum class HandOut {
  kTaken,     // the handler has it: what it posts goes on, nothing else
  kWithheld,  // a complete object the handler took and did not post: nothing of it went on
  kAnswered,  // a partial object the handler answered: drop the object and the rest of it
  kNotTaken,  // not read whole, no filter for it, or the library is down: its bytes go on as
              // they came
};

HandOut HandObject(talvolib::EndpointId id, talvolibp::PFObject* object, bool partial);

}  // namespace netfilter
