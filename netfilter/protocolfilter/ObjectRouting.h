// Where protocol objects come from and where they go: the filter that brings each object type,
// the way an object travels, and the bytes it stands for on its connection.
#pragma once

#include <string>

#include "netfilter/protocolfilter/ProtocolObject.h"

namespace talvolibp {

// Protocol filter types. A connection may carry other types too; only these bring objects.
inline constexpr int kFilterHttps = 100;
inline constexpr int kFilterHttp = 200;         // objects 200 and 201
inline constexpr int kFilterMailReceive = 300;  // objects 300
inline constexpr int kFilterMailSend = 400;     // objects 400
inline constexpr int kFilterNews = 900;         // objects 900 and 901

enum class ObjectDirection {
  kUnknown,
  kOutbound,  // from the local program to the remote side
  kInbound,   // from the remote side to the local program
};

ObjectDirection DirectionOf(int objectType);
// The filter type that must be attached for objects of the type to be handed out; 0 for none.
int FilterTypeOf(int objectType);

// The object's bytes: for HTTP the first line with CR LF, the header block and the body; for
// anything else the streams one after the other. The fields the library added to a response
// are left out.
std::string WireBytes(PFObject* object);

// Header fields that the library adds to a response: the request's host and request line.
inline constexpr const char* kRequestHostField = "X-EXHDR-REQUEST-HOST";
inline constexpr const char* kRequestLineField = "X-EXHDR-REQUEST";

}  // namespace talvolibp
