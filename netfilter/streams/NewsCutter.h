// News connections (NNTP): an article the server sends for ARTICLE, BODY or HEAD (replies 220
// to 222) is an article read (900); one the program sends after POST's 340 or IHAVE's 335 is an
// article posted (901). Listings pass as they are; after STARTTLS or COMPRESS the connection
// passes as it is. Streaming (MODE STREAM, CHECK, TAKETHIS) sends articles that no reply frames:
// the connection is refused there.
#pragma once

#include <memory>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {

std::unique_ptr<ConnectionCutter> MakeNntpCutter(talvolib::EndpointId id, CutterOutput& output);

}  // namespace netfilter
