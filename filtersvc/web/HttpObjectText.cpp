#include "filtersvc/web/HttpObjectText.h"

#include "filtersvc/lists/FilterText.h"
#include "netfilter/protocolfilter/ObjectRouting.h"

namespace morvane {

using talvolibp::PFHeaderPtr;
using talvolibp::PFObject;
using talvolibp::PFStream;

bool ReadStreamText(PFObject* Object, int Index, std::string& Text) {
  Text.clear();
  PFStream* stream = talvolibp::PFObject_getStream(Object, Index);
  if (stream == nullptr) return false;
  // Read whole, whatever position an earlier reader left.
  const uint64_t size = talvolibp::PFStream_size(stream);
  talvolibp::PFStream_seek(stream, 0, talvolibp::SeekOrigin::kBegin);
  Text.resize(static_cast<size_t>(size));
  Text.resize(talvolibp::PFStream_read(stream, Text));
  const size_t zero = Text.find('\0');
  if (zero != std::string::npos) Text.resize(zero);
  return true;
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

std::string_view RequestTarget(std::string_view RequestLine) {
  const size_t first = RequestLine.find(' ');
  if (first == std::string_view::npos) return {};
  std::string_view rest = RequestLine.substr(first + 1);
  return rest.substr(0, rest.find(' '));
}

namespace {

std::string Address(std::string_view host, std::string_view requestLine) {
  std::string_view target = RequestTarget(requestLine);
  if (target.starts_with("http")) return std::string(target);
  std::string address;
  address.reserve(host.size() + target.size());
  address.append(host).append(target);
  return address;
}

}  // namespace

std::string GetObjectURL(PFObject* Object) {
  switch (talvolibp::PFObject_getType(Object)) {
    case talvolibp::kObjectHttpRequest: {
      PFHeaderPtr header = ReadObjectHeader(Object);
      return Address(HeaderValue(header.get(), "host"), ReadStatusStream(Object));
    }
    case talvolibp::kObjectHttpResponse: {
      PFHeaderPtr header = ReadObjectHeader(Object);
      const talvolibp::PFHeaderField* requestLine =
          talvolibp::PFHeader_findFirstField(header.get(), talvolibp::kRequestLineField);
      if (requestLine == nullptr) return {};
      return Address(HeaderValue(header.get(), talvolibp::kRequestHostField), requestLine->value);
    }
    default:
      return {};
  }
}

bool IsUntestedAddress(std::string_view address) {
  return !Contains(address, ".") || StartsWithFolded(address, "127.") ||
         StartsWithFolded(address, "10.") || StartsWithFolded(address, "192.");
}

}  // namespace morvane
