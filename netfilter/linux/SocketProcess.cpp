#include "netfilter/linux/SocketProcess.h"

namespace netfilter {

std::uint32_t SocketProcess(std::int32_t, const talvolib::SocketAddress&,
                            const talvolib::SocketAddress&) {
  return 0;
}

}  // namespace netfilter
