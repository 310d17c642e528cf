// The web response filter: visit lines, search terms, word reports and the block checks of
// HTML pages.
#pragma once

#include <string>

#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

// Filters one HTML response object of connection `id`, fetched by the program named. True when
// the page was blocked and a block page posted in its place: the caller drops it. Without the
// blocking flag nothing is blocked.
bool FilterHTTPResponse(talvolibp::PFObject* Object, bool FilterOn,
                        const std::string& LastProcessName, talvolib::EndpointId Id);

}  // namespace morvane
