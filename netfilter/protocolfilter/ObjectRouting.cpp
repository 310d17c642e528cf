/*
 * Maps protocol object types to their direction and filter type, and rebuilds an object's bytes
 * for posting. WireBytes joins the object's streams in order and adds CR LF after the first stream
 * of an HTTP object. For a response, it passes the header stream through WithoutLibraryFields,
 * which drops header lines whose name StartsWithFolded matches against X-EXHDR-.
 */
#include "netfilter/protocolfilter/ObjectRouting.h"

#include <string_view>

#include "platform/FoldedText.h"

namespace talvolibp {
namespace {

constexpr std::string_view kLibraryFieldPrefix = "X-EXHDR-";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The header block without the library's own fields, other lines byte for byte.
std::string WithoutLibraryFields(std::string_view block) {
  std::string out;
  bool inHeader = true;
  bool dropping = false;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    // Each line keeps its own line end; the last line may have none.
    std::string_view line = block.substr(0, end == std::string_view::npos ? end : end + 1);
    block.remove_prefix(line.size());
    if (inHeader) {
      std::string_view bare = line;
      while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
      // A line that is empty once CR and LF are stripped ends the header block, and it and
      // everything after it are copied unchanged. Example: "X-EXHDR-REQUEST: GET
      // /\r\n\tmore\r\nHost: a\r\n\r\n" becomes "Host: a\r\n\r\n".
      if (bare.empty()) {
        inHeader = false;
      } else if (IsBlank(bare.front())) {
        // A continuation line starting with a space or tab is dropped or kept along with the field
        // above it.
        if (dropping) continue;
      } else {
        dropping = platform::StartsWithFolded(bare, kLibraryFieldPrefix);
        if (dropping) continue;
      }
    }
    out.append(line);
  }
  return out;
}

}  // namespace

ObjectDirection DirectionOf(int objectType) {
  switch (objectType) {
    case kObjectHttpRequest:
    case kObjectMailSent:
    case kObjectNewsPosted:
      return ObjectDirection::kOutbound;
    case kObjectHttpResponse:
    case kObjectMailReceived:
    case kObjectNewsRead:
      return ObjectDirection::kInbound;
    default:
      return ObjectDirection::kUnknown;
  }
}

int FilterTypeOf(int objectType) {
  switch (objectType) {
    case kObjectHttpRequest:
    case kObjectHttpResponse:
      return kFilterHttp;
    case kObjectMailReceived:
      return kFilterMailReceive;
    case kObjectMailSent:
      return kFilterMailSend;
    case kObjectNewsRead:
    case kObjectNewsPosted:
      return kFilterNews;
    default:
      return 0;
  }
}

std::string WireBytes(PFObject* object) {
  int type = PFObject_getType(object);
  int count = PFObject_getStreamCount(object);
  bool http = type == kObjectHttpRequest || type == kObjectHttpResponse;
  // Sized once: a collected body may be a hundred megabytes.
  std::size_t size = http ? 2 : 0;
  for (int index = 0; index < count; ++index) {
    size += StreamView(PFObject_getStream(object, index)).size();
  }
  std::string bytes;
  bytes.reserve(size);
  for (int index = 0; index < count; ++index) {
    std::string_view stream = StreamView(PFObject_getStream(object, index));
    if (type == kObjectHttpResponse && index == 1) {
      // Stream 1 of a response is its header block. Since lines may be dropped here, the size
      // reserved above is an upper bound.
      bytes.append(WithoutLibraryFields(stream));
    } else {
      bytes.append(stream);
    }
    if (http && index == 0) bytes.append("\r\n");
  }
  return bytes;
}

}  // namespace talvolibp
