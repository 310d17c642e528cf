/*
 * Both default installation steps do nothing and report success.
 */
#include "netfilter/packetfilter/Driver.h"

namespace talvolib {

Status Driver::Register(std::string_view) {
  return Status::kSuccess;
}

Status Driver::Unregister(std::string_view) {
  return Status::kSuccess;
}

}  // namespace talvolib
