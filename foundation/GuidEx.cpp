/*
 * Makes random GUIDs with libuuid and writes them as upper-case hexadecimal text in braces.
 */
#include "foundation/GuidEx.h"

#include <uuid/uuid.h>

namespace morvane {

TGuid TGuidEx::NewGuid() {
  TGuid guid;
  uuid_generate_random(guid.data());
  return guid;
}

std::string TGuidEx::GuidToStr(const TGuid& guid) {
  char text[37];
  uuid_unparse_upper(guid.data(), text);
  return "{" + std::string(text) + "}";
}

}  // namespace morvane
