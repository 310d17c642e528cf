// Cuts an HTTP/1.x connection into request (200) and response (201) objects: each is offered
// once its head is in. A request, and a response whose handler asks for it whole, is then
// collected whole (bodies de-chunked, gzip and deflate inflated) and handed out; any other
// response goes on to the program as it arrives. Keep-alive and pipelining pair responses with
// requests in order; after CONNECT, or a protocol switch the request asked for, the connection
// passes as it is. A head over kMaxHttpHead, a malformed first line or field, a request that
// does not name one host, framing that cannot be read, a switch nobody asked for, or a side
// ending inside a message not yet judged refuses the connection, so that no later message on it
// can slip past the filter.
#pragma once

#include <cstddef>
#include <memory>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {

inline constexpr std::size_t kMaxHttpHead = 64 * 1024;

std::unique_ptr<ConnectionCutter> MakeHttpCutter(talvolib::EndpointId id, CutterOutput& output);

}  // namespace netfilter
