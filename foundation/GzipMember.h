// One gzip member as the system writes it (no name, no time stamp, level 6, memory level 9)
// and a strict reader of any member: used by the data files and by every gzip datagram.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

class EGzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string GzipCompress(std::string_view text);
// Checks the header, skips the optional parts its flags announce, inflates, and checks the
// trailer's CRC-32 and length. Raises EGzipError; never reads outside `member`.
std::string GzipDecompress(std::string_view member);

}  // namespace morvane
