// The texts of an HTTP protocol object that the web filters read and write: the first line
// (stream 0), a header field, the body, and the address the object stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "netfilter/protocolfilter/ProtocolHeader.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {

// Streams of an HTTP object.
inline constexpr int kStatusStream = 0;
inline constexpr int kHeaderStream = 1;
inline constexpr int kBodyStream = 2;

// The stream as text up to its first zero byte, read whole whatever position an earlier reader
// left, and the position left at its end; nullopt when the object has no such stream. The text
// is the stream's own, valid until the stream changes.
std::optional<std::string_view> StreamText(talvolibp::PFObject* Object, int Index);
// The same text copied into Text; false, with Text empty, when the object has no such stream.
bool ReadStreamText(talvolibp::PFObject* Object, int Index, std::string& Text);

// Stream 0 read whole, up to its first zero byte; empty when there is none.
std::string ReadStatusStream(talvolibp::PFObject* Object);
// Stream 0 emptied and the text written; false when there is no stream 0.
bool WriteStatusStream(talvolibp::PFObject* Object, std::string_view Text);

// The header block of stream 1; null when there is no stream 1 or it holds no header.
talvolibp::PFHeaderPtr ReadObjectHeader(talvolibp::PFObject* Object);
// The value of the first field of that name; empty when the header is null or has none.
std::string HeaderValue(const talvolibp::PFHeader* Header, std::string_view Name);

// The request target of a request line: the text after its first blank up to its next blank
// (or its end); empty for a line without a blank.
std::string_view RequestTarget(std::string_view RequestLine);

// The address of a request for the host and target: the target alone when it begins with
// "http", else the host followed by the target.
std::string RequestAddress(std::string_view Host, std::string_view Target);

// The address an object stands for: a request's "host" field and request target, or the target
// alone when it begins with "http"; for a response the same from the fields the protocol
// library adds with the request's host and line. Empty for a response without the request
// line and for any other object type.
std::string GetObjectURL(talvolibp::PFObject* Object);

// Local addresses and names without a dot are never tested.
bool IsUntestedAddress(std::string_view address);

}  // namespace morvane
