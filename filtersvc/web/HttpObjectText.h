// The texts of an HTTP protocol object that the web filters read and write: the first line
// (stream 0), a header field, the body, and the host and address the object stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "filtersvc/web/RequestHost.h"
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

// The method of a request line: the text up to its first blank (all of it without one).
std::string_view RequestMethod(std::string_view RequestLine);
// The request target of a request line: the text after its first blank up to its next blank
// (or its end); empty for a line without a blank.
std::string_view RequestTarget(std::string_view RequestLine);

// The host and address of an object (RequestHost): of a request by its line and "host" field,
// of a response by the same of the request behind it, from the fields the protocol library
// adds. None for a response without the request line and for any other object type.
RequestHost ObjectRequestHost(talvolibp::PFObject* Object);
// The address an object stands for: that of ObjectRequestHost.
std::string GetObjectURL(talvolibp::PFObject* Object);

// Local addresses and names without a dot are never tested.
bool IsUntestedAddress(std::string_view address);

}  // namespace morvane
