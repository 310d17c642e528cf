// The web request filter: safe-search rewriting, the request header and User-Agent tag, the
// allow, block and keyword decisions, the block page, and their activity lines.
#pragma once

#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

// Filters one HTTP request object, complete or partial, of connection `id`. True when it was
// blocked and a block page posted in its place: the caller drops it. Without the blocking flag
// a blocked request is only logged as an alert and goes on.
bool FilterHTTPRequest(talvolibp::PFObject* Object, bool FilterOn, talvolib::EndpointId Id);

}  // namespace morvane
