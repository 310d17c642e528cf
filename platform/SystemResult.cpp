#include "platform/SystemResult.h"

#include <string.h>

namespace platform {

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
