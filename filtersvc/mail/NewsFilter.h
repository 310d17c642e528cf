// The news filters: an article read whose newsgroups hit the blocked-host patterns of the
// loaded categories is dropped; reads and posts are logged, and those whose newsgroups hit the
// newsgroup patterns are reported.
#pragma once

#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

// Filter one news object of connection `Id`; neither looks at the blocking flag or the id. True
// when the article was blocked: the caller drops it. Posts are never blocked.
bool FilterNewsRead(talvolibp::PFObject* Object, bool FilterOn, talvolib::EndpointId Id);
bool FilterNewsPost(talvolibp::PFObject* Object, bool FilterOn, talvolib::EndpointId Id);

}  // namespace morvane
