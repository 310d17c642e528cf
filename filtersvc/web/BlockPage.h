// The block page: the small HTML answer that the web filters post on a blocked connection in
// place of the real one, sending the browser elsewhere at once.
#pragma once

#include <string>
#include <string_view>

#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace morvane {

// The safe site that block pages send the browser to while SafeSiteRedirect is on.
inline constexpr const char* kSafeSiteHost = "safe.kelderan.example";

// The host the page refreshes to: the machine itself while AllowGoodOnly, else the safe site
// while SafeSiteRedirect, else BlockHost.
std::string BlockPageTarget();
// The page, its lines broken by LF CR, refreshing at once to "http://" + the target.
std::string BlockPageText(std::string_view Target);

// Posts a "200 OK" response with the page on the connection: the header fields Content-Type,
// Content-Length, Referer (the blocked address) and Connection, in that order. True when it
// was posted.
bool SendBlockPage(std::string_view BlockedAddress, talvolib::EndpointId Id);

}  // namespace morvane
