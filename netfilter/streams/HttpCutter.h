// Cuts an HTTP/1.x connection into request (200) and response (201) objects: each is offered
// once its head is in, then collected whole (bodies de-chunked, gzip and deflate inflated) and
// handed out. Keep-alive and pipelining pair responses with requests in order; after CONNECT or
// a protocol switch the connection passes as it is. A head over kMaxHttpHead, a malformed first
// line or field, or framing that cannot be read closes the connection, so that no later message
// on it can slip past the filter; on a message that is not filtered the rest passes instead.
#pragma once

#include <cstddef>
#include <memory>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {

inline constexpr std::size_t kMaxHttpHead = 64 * 1024;

std::unique_ptr<ConnectionCutter> MakeHttpCutter(talvolib::EndpointId id, CutterOutput& output);

}  // namespace netfilter
