#include "foundation/IPStuff.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/zyString.h"
#include "platform/FoldedText.h"

namespace morvane {
namespace {

constexpr size_t kMaxDottedLength = 15;

// Reads a number as StrToInt does: leading blanks, an optional sign, then decimal digits or
// "$", "x", "0x" and hexadecimal digits, and nothing after them. Out of 32-bit range fails.
std::optional<int64_t> StrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return {};
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = std::tolower(c) - 'a' + 10;
    } else {
      return {};
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFLL) return {};
  }
  return negative ? -value : value;
}

// The address of a text that passes IsValidIP, first part in the top byte.
std::optional<uint32_t> DottedToNumber(const std::string& text) {
  if (text.size() > kMaxDottedLength) return {};
  std::string rest = TrimText(text) + ".";
  uint32_t number = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = rest.find('.');
    if (dot == std::string::npos) return {};
    std::optional<int64_t> value = StrToInt(std::string_view(rest).substr(0, dot));
    if (!value || *value < 0 || *value > 255) return {};
    number = (number << 8) | static_cast<uint32_t>(*value);
    rest.erase(0, dot + 1);
  }
  return number;
}

}  // namespace

bool IsValidIP(const std::string& text) {
  return DottedToNumber(text).has_value();
}

bool IsIPInSubnet(const std::string& address, const std::string& subnet) {
  if (platform::EqualsFolded(address, subnet)) return true;
  size_t slash = subnet.find('/');
  std::string network = subnet.substr(0, slash);
  std::string maskPart = slash == std::string::npos ? std::string() : subnet.substr(slash + 1);
  if (!IsValidIP(network)) return false;
  if (maskPart.find('.') == std::string::npos) {
    std::optional<int64_t> prefix = StrToInt(maskPart);
    if (!prefix || *prefix < 1 || *prefix > 32) return false;
  } else if (!IsValidIP(maskPart)) {
    return false;
  }

  // A mask part longer than two characters is taken as a dotted mask, else as a prefix length;
  // a text that fits neither reading fails here.
  uint32_t mask;
  if (maskPart.size() > 2) {
    std::optional<uint32_t> dotted = DottedToNumber(maskPart);
    if (!dotted) return false;
    mask = *dotted;
  } else {
    std::optional<int64_t> prefix = StrToInt(maskPart);
    if (!prefix || *prefix < 1 || *prefix > 32) return false;
    mask = *prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> *prefix);
  }
  std::optional<uint32_t> networkNumber = DottedToNumber(network);
  std::optional<uint32_t> addressNumber = DottedToNumber(address);
  if (!networkNumber || !addressNumber) return false;
  return (*addressNumber & mask) == (*networkNumber & mask);
}

std::string GetURLDomain(const std::string& URL) {
  if (URL.size() < 2) return {};
  const size_t slashes = URL.find("//");
  if (slashes == std::string::npos) return {};
  const size_t end = URL.find('/', slashes + 2);
  if (end == std::string::npos) return {};
  std::string host = URL.substr(slashes + 2, end - slashes - 2);
  for (char& c : host) c = platform::FoldCase(c);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

bool GetLocalHostInfo(std::string& HostName, std::string& Address, std::string& /*ErrorText*/) {
  Address.clear();
  char name[101] = {};
  // The socket errors that name a failure here have no counterpart on this system: a failed
  // read leaves ErrorText as it was.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  HostName = name;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  Address = text;
  return true;
}

}  // namespace morvane
