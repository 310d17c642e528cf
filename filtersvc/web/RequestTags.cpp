#include "filtersvc/web/RequestTags.h"

#include <algorithm>
#include <vector>

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/web/HttpObjectText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"

namespace morvane {
namespace {

constexpr const char* kQXUserAgentTag = "+TALVO-QX/";
constexpr const char* kQVUserAgentTag = "+TALVO-QV20.10.5/";

using EditHeader = void (*)(talvolibp::PFHeader*);

bool EditObjectHeader(talvolibp::PFObject* object, EditHeader edit) {
  talvolibp::PFStream* stream = talvolibp::PFObject_getStream(object, kHeaderStream);
  if (stream == nullptr) return false;
  talvolibp::PFHeaderPtr header = ReadObjectHeader(object);
  if (!header) return true;
  edit(header.get());
  talvolibp::PFStream_reset(stream);
  talvolibp::pfc_writeHeader(stream, header.get());
  return true;
}

}  // namespace

std::string CodeSettingsToken(std::string_view Token) {
  // Decimal digits, most significant first: the token read from its end.
  std::vector<unsigned char> decimal;
  decimal.reserve(Token.size());
  for (auto it = Token.rbegin(); it != Token.rend(); ++it) {
    if (*it >= '0' && *it <= '9') decimal.push_back(static_cast<unsigned char>(*it - '0'));
  }
  std::string coded;
  // Long division by 36 until the quotient is zero; the remainders are the digits.
  size_t first = 0;
  while (first < decimal.size() && decimal[first] == 0) ++first;
  while (first < decimal.size()) {
    unsigned remainder = 0;
    for (size_t i = first; i < decimal.size(); ++i) {
      const unsigned value = remainder * 10 + decimal[i];
      decimal[i] = static_cast<unsigned char>(value / 36);
      remainder = value % 36;
    }
    coded += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[remainder];
    while (first < decimal.size() && decimal[first] == 0) ++first;
  }
  if (coded.empty()) return "0";
  std::reverse(coded.begin(), coded.end());
  return coded;
}

std::string TokenHeaderValue() {
  const TFilterStore::View inForce = FilterStore.Read();
  return "QVVT/" + MachineID.Get() + "-" + CodeSettingsToken(inForce.Settings().SettingsToken) +
         "(" + inForce.Settings().LanguageTag + ")";
}

std::string TaggedUserAgent(std::string_view UserAgent) {
  std::string tagged(UserAgent);
  if (QXPresent) {
    tagged += kQXUserAgentTag + MachineID.Get();
  } else if (QVPresent) {
    tagged += kQVUserAgentTag + MachineID.Get();
  }
  return tagged;
}

void TagUserAgentField(talvolibp::PFHeader* Header) {
  const std::string value = HeaderValue(Header, kUserAgentField);
  talvolibp::PFHeader_removeFields(Header, kUserAgentField, -1);
  talvolibp::PFHeader_addField(Header, kUserAgentField, TaggedUserAgent(value), 0);
}

void AddTokenField(talvolibp::PFHeader* Header) {
  talvolibp::PFHeader_addField(Header, kTokenField, TokenHeaderValue(), 0);
}

bool TagUserAgent(talvolibp::PFObject* Object) {
  return EditObjectHeader(Object, TagUserAgentField);
}

bool AddTokenHeader(talvolibp::PFObject* Object) {
  return EditObjectHeader(Object, AddTokenField);
}

}  // namespace morvane
