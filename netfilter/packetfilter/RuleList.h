// The ordered rule list of a packet-filter driver: tried from the head, the first rule that
// matches decides. Not thread-safe; its driver guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace talvolib {

// One connection or datagram as the rules see it.
struct Traffic {
  std::int32_t protocol = kProtocolTcp;
  std::int32_t direction = kDirectionOut;
  SocketAddress remote;
};

bool RuleMatches(const Rule& rule, const Traffic& traffic);

class RuleList {
 public:
  void Add(const Rule& rule, bool atHead);
  void Clear() { rules_.clear(); }
  // The filtering flag of the first matching rule; none when no rule matches.
  std::optional<std::uint32_t> Decide(const Traffic& traffic) const;
  const std::vector<Rule>& rules() const { return rules_; }

 private:
  std::vector<Rule> rules_;
};

}  // namespace talvolib
