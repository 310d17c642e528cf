// The Linux driver's interception rules: one nftables table of the product's own, written
// whole from the rule list and replaced in one transaction, through libnftables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netfilter/packetfilter/PacketFilterTypes.h"

struct nft_ctx;

namespace netfilter {

inline constexpr std::string_view kTableName = "morvane";
// Carried by the driver's own sockets: the table lets them through.
inline constexpr std::uint32_t kDriverMark = 0x4d4f5256;
// Put by the table on a datagram of root's to one of the services' ports on this machine, so
// that its receiver knows the table judged it when it was sent. No ordinary user's program
// can set a mark.
inline constexpr std::uint32_t kRootSenderMark = 0x4d4f5230;

struct InterceptPorts {
  std::uint16_t proxy = 0;  // the transparent proxy, on 127.0.0.1 and ::1
  std::uint16_t relay = 0;  // the DNS relay; 0 leaves DNS datagrams alone
  // The services' UDP ports on this machine: only root's programs send to them from here.
  std::vector<std::uint16_t> services = {};
};

// Whether the table refuses everyone's but root's connections and datagrams that no rule
// decides yet: while a starting service has not put all its rules in place.
enum class Hold { kNone, kOthersRefused };

// The commands that replace the table (a stale one included) with one for these rules: locally
// made TCP connections that a filter rule takes go to the proxy, UDP to port 53 to the relay,
// and block rules refuse the first packet (datagrams of root's pass them: root's sockets are the
// system's). Loopback destinations and the driver's mark are never intercepted nor blocked.
// Datagrams of other users to the services' ports are dropped when they are sent, whatever
// their destination, and root's carry kRootSenderMark.
std::string RenderTable(const std::vector<talvolib::Rule>& rules, const InterceptPorts& ports,
                        Hold hold = Hold::kNone);
// The commands that remove the table; harmless when there is none.
std::string RenderTableRemoval();
// The command that lets root's programs past a table whose proxy is gone, in front of its
// interception; everyone else's connections stay refused at its dead ports. Empty when the
// listing of the table's interception chain shows it there already.
std::string RenderRootPassing(const std::string& interceptListing);

// One libnftables context. Any thread, one call at a time.
class Nftables {
 public:
  // Null, with the reason, when libnftables gives no context.
  static std::unique_ptr<Nftables> Open(std::string& error);
  ~Nftables();
  Nftables(const Nftables&) = delete;
  Nftables& operator=(const Nftables&) = delete;

  // Runs the commands as one transaction; false with nft's message in error. What they list
  // lands in output.
  bool Run(const std::string& commands, std::string& output, std::string& error);
  bool Run(const std::string& commands, std::string& error);
  // Whether the product's table exists now.
  bool TableExists();
  // The rules of one of its chains as nft lists them; empty when it cannot be listed.
  std::string ChainListing(const std::string& chain);

 private:
  explicit Nftables(nft_ctx* context) : context_(context) {}
  nft_ctx* context_;
};

}  // namespace netfilter
