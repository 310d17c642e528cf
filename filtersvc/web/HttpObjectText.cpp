#include "filtersvc/web/HttpObjectText.h"

#include "filtersvc/lists/FilterText.h"
#include "netfilter/protocolfilter/ObjectRouting.h"

namespace morvane {

using talvolibp::PFHeaderPtr;
using talvolibp::PFObject;
using talvolibp::PFStream;

std::optional<std::string_view> StreamText(PFObject* Object, int Index) {
  PFStream* stream = talvolibp::PFObject_getStream(Object, Index);
  if (stream == nullptr) return std::nullopt;
  // The position is left where reading the stream through would leave it.
  talvolibp::PFStream_seek(stream, 0, talvolibp::SeekOrigin::kEnd);
  const std::string_view whole = talvolibp::StreamView(stream);
  return whole.substr(0, whole.find('\0'));
}

bool ReadStreamText(PFObject* Object, int Index, std::string& Text) {
  const std::optional<std::string_view> text = StreamText(Object, Index);
  Text.assign(text.value_or(std::string_view()));
  return text.has_value();
}

std::string ReadStatusStream(PFObject* Object) {
  std::string line;
  ReadStreamText(Object, kStatusStream, line);
  return line;
}

bool WriteStatusStream(PFObject* Object, std::string_view Text) {
  PFStream* stream = talvolibp::PFObject_getStream(Object, kStatusStream);
  if (stream == nullptr) return false;
  talvolibp::PFStream_reset(stream);
  return talvolibp::PFStream_write(stream, Text) == Text.size();
}

PFHeaderPtr ReadObjectHeader(PFObject* Object) {
  PFStream* stream = talvolibp::PFObject_getStream(Object, kHeaderStream);
  if (stream == nullptr) return nullptr;
  PFHeaderPtr header = talvolibp::PFHeader_create();
  if (!talvolibp::pfc_readHeader(stream, header.get())) return nullptr;
  return header;
}

std::string HeaderValue(const talvolibp::PFHeader* Header, std::string_view Name) {
  return talvolibp::PFHeaderField_getValue(talvolibp::PFHeader_findFirstField(Header, Name));
}

std::string_view RequestMethod(std::string_view RequestLine) {
  return RequestLine.substr(0, RequestLine.find(' '));
}

std::string_view RequestTarget(std::string_view RequestLine) {
  const size_t first = RequestLine.find(' ');
  if (first == std::string_view::npos) return {};
  std::string_view rest = RequestLine.substr(first + 1);
  return rest.substr(0, rest.find(' '));
}

RequestHost ObjectRequestHost(PFObject* Object) {
  switch (talvolibp::PFObject_getType(Object)) {
    case talvolibp::kObjectHttpRequest: {
      PFHeaderPtr header = ReadObjectHeader(Object);
      const std::string line = ReadStatusStream(Object);
      return RequestHost(RequestMethod(line), RequestTarget(line),
                         HeaderValue(header.get(), "host"));
    }
    case talvolibp::kObjectHttpResponse: {
      PFHeaderPtr header = ReadObjectHeader(Object);
      const talvolibp::PFHeaderField* requestLine =
          talvolibp::PFHeader_findFirstField(header.get(), talvolibp::kRequestLineField);
      if (requestLine == nullptr) return {};
      return RequestHost(RequestMethod(requestLine->value), RequestTarget(requestLine->value),
                         HeaderValue(header.get(), talvolibp::kRequestHostField));
    }
    default:
      return {};
  }
}

std::string GetObjectURL(PFObject* Object) {
  return ObjectRequestHost(Object).Address();
}

bool IsUntestedAddress(std::string_view address) {
  return !Contains(address, ".") || StartsWithFolded(address, "127.") ||
         StartsWithFolded(address, "10.") || StartsWithFolded(address, "192.");
}

}  // namespace morvane
