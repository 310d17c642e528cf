/*
 * Decides what happens to a connection or datagram from an ordered list of rules. RuleMatches
 * checks only the fields a rule sets and skips those left at zero. RuleList::Decide walks rules_
 * from the head and returns the filtering flag of the first match, so Add with atHead makes a new
 * rule win over every rule already in the list.
 */
#include "netfilter/packetfilter/RuleList.h"

namespace talvolib {
namespace {

// Swaps the two bytes so the host-order port from SocketAddress::port can be compared with
// Rule::remotePort: port 80 (0x0050) becomes 0x5000.
std::uint16_t NetworkOrder(std::uint16_t port) {
  return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

bool AddressMatches(const Rule& rule, const SocketAddress& remote) {
  std::array<std::uint8_t, 16> address = remote.address();
  std::size_t length = remote.isIPv4() ? 4 : 16;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t mask = rule.remoteIpAddressMask[i];
    if ((address[i] & mask) != (rule.remoteIpAddress[i] & mask)) return false;
  }
  return true;
}

}  // namespace

bool RuleMatches(const Rule& rule, const Traffic& traffic) {
  if (rule.protocol != kProtocolAny && rule.protocol != traffic.protocol) return false;
  // The check is a bit test, so a rule with kDirectionBoth (3) matches traffic going either in (1)
  // or out (2).
  if (rule.direction != kDirectionAny && (rule.direction & traffic.direction) == 0) return false;
  if (rule.remotePort != 0 && rule.remotePort != NetworkOrder(traffic.remote.port())) {
    return false;
  }
  if (rule.ipFamily != 0) {
    if (rule.ipFamily != traffic.remote.family()) return false;
    if (!AddressMatches(rule, traffic.remote)) return false;
  }
  return true;
}

void RuleList::Add(const Rule& rule, bool atHead) {
  if (atHead) {
    rules_.insert(rules_.begin(), rule);
  } else {
    rules_.push_back(rule);
  }
}

std::optional<std::uint32_t> RuleList::Decide(const Traffic& traffic) const {
  for (const Rule& rule : rules_) {
    if (RuleMatches(rule, traffic)) return rule.filteringFlag;
  }
  return std::nullopt;
}

}  // namespace talvolib
