// The message that a mail or news object carries whole in stream 0, as the mail and news
// filters read it. Messages come from the network: only their head is looked at for the
// header, and header values go into log lines cut to a length that one datagram carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

// Larger than any mail or news server lets a header block grow; a message whose header block
// does not end within it is taken as one without a header.
inline constexpr size_t kMaxMessageHead = 256 * 1024;
// The longest header value put into a log line or report: a line of three of them still fits
// one datagram of the log service, however little it compresses.
inline constexpr size_t kMaxLineValue = 2000;

// Stream 0 from its start, at most Limit bytes; nothing when the object has no stream 0.
std::optional<std::string> ReadMessage(talvolibp::PFObject* Object, size_t Limit = kMaxMessageHead);

// The message's header block, up to and including the "\r\n\r\n" that ends it; empty when it
// does not end within the first kMaxMessageHead bytes.
std::string_view HeaderBlock(std::string_view Message);

// The value as a log line shows it: past kMaxLineValue characters cut, with "..." after.
std::string LineValue(std::string_view Value);

}  // namespace morvane
