#include "foundation/SystemFacts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>

#include "platform/Accounts.h"
#include "platform/NetworkInfo.h"

namespace morvane {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

std::string GetInteractiveUser() {
  platform::SystemResult<std::string> user = platform::InteractiveUser();
  if (!user.ok()) throw std::runtime_error(user.message);
  return user.value;
}

std::string GetLocalIP() {
  std::string hostName = platform::HostName();
  if (hostName.empty()) return {};
  // Only IPv4 answers, as the Windows host lookup gives.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) return {};
  std::unique_ptr<addrinfo, AddrInfoDeleter> answers(raw);
  if (answers->ai_family != AF_INET || answers->ai_addr == nullptr) return {};
  char text[INET_ADDRSTRLEN] = "";
  const auto* address = reinterpret_cast<const sockaddr_in*>(answers->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

std::string GetMachineName() {
  return platform::MachineName();
}

}  // namespace morvane
