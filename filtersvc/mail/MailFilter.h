// The mail filters: mail is only logged, never blocked. A sent mail with recipients is logged,
// counted and its first recipient added to its sender's contacts; every sent mail is tagged
// with the number of mails sent in the last hour. A received mail is logged.
#pragma once

#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

// The header field that carries the number of mails sent in the last hour.
inline constexpr const char* kMailCountField = "X-Morvane";

// Filter one mail object of connection `Id`; neither looks at the blocking flag or the id.
// Always false: the caller posts the mail.
bool FilterMailSent(talvolibp::PFObject* Object, bool FilterOn, talvolib::EndpointId Id);
bool FilterMailReceived(talvolibp::PFObject* Object, bool FilterOn, talvolib::EndpointId Id);

// Puts the count field first in the header of a message whose header block ends; every byte
// of the message stays as it was after it.
void TagMailHeader(talvolibp::PFObject* Object);

}  // namespace morvane
