// What the filter adds to every web request it tests: the product's tag after the browser's
// User-Agent and the token header naming the machine and its filter settings.
#pragma once

#include <string>
#include <string_view>

#include "netfilter/protocolfilter/ProtocolHeader.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

inline constexpr const char* kTokenField = "X-Morvane-QVVT-Token";
inline constexpr const char* kUserAgentField = "User-Agent";

// The settings token reversed, read as a decimal number of any length and written in base 36
// ("0" to "9", "A" to "Z"), most significant digit first: "55555" gives "16V7". Characters that
// are no digit are passed over; no digit at all gives "0".
std::string CodeSettingsToken(std::string_view Token);

// "QVVT/" + MUID + "-" + the coded SettingsToken + "(" + LanguageTag + ")".
std::string TokenHeaderValue();

// The User-Agent value with the tag of the product present (the ad blocker's first); the value
// unchanged when neither is.
std::string TaggedUserAgent(std::string_view UserAgent);

// The same edits on a header already read: every "User-Agent" field replaced by one tagged
// field first; the token field added first.
void TagUserAgentField(talvolibp::PFHeader* Header);
void AddTokenField(talvolibp::PFHeader* Header);

// Stream 1 read, edited and written back. False when the object has no stream 1; a header block
// that cannot be read is left as it is.
bool TagUserAgent(talvolibp::PFObject* Object);
bool AddTokenHeader(talvolibp::PFObject* Object);

}  // namespace morvane
