/*
 * Turns the product's rule list into nftables command text and runs such text through libnftables.
 * RenderTable passes each rule in order to RenderRule, which appends lines to two output-hook
 * chains. The intercept chain (nat, priority -100) redirects filtered TCP to the proxy and DNS
 * datagrams to the relay. The block chain (filter, priority -150) rejects blocked traffic. The
 * text always begins with RenderTableRemoval, so running it replaces any earlier table. Nftables
 * holds one context with buffered output and errors, which Run returns as strings for TableExists,
 * ChainListing and RenderRootPassing's input.
 */
#include "netfilter/linux/NftTable.h"

#include <arpa/inet.h>
#include <nftables/libnftables.h>

#include <cstdio>
#include <optional>
#include <sstream>

namespace netfilter {
namespace {

using talvolib::Rule;

std::string Joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + ' ' + second;
}

// What a rule's match looks like on an outgoing packet, less its protocol; none when it can
// never match one.
std::optional<std::string> Match(const Rule& rule) {
  // Any direction, or one with the outgoing bit, can match; an inbound-only rule gets no line in
  // either chain.
  if (rule.direction != talvolib::kDirectionAny &&
      (rule.direction & talvolib::kDirectionOut) == 0) {
    return std::nullopt;
  }
  std::string match;
  auto add = [&](const std::string& part) {
    if (!match.empty()) match += ' ';
    match += part;
  };
  // Swaps the two bytes of remotePort; the cast drops bits shifted past sixteen, so 0x5000 gives
  // 80. Zero adds no port match.
  const std::uint16_t port =
      static_cast<std::uint16_t>((rule.remotePort >> 8) | (rule.remotePort << 8));
  if (port != 0) add("th dport " + std::to_string(port));
  if (rule.ipFamily != 0) {
    const bool v4 = rule.ipFamily == talvolib::kFamilyIPv4;
    // An unknown family makes the whole rule unmatchable, not just its address part.
    if (!v4 && rule.ipFamily != talvolib::kFamilyIPv6) return std::nullopt;
    const std::size_t length = v4 ? 4 : 16;
    std::uint8_t address[16] = {};
    std::uint8_t mask[16] = {};
    int prefix = 0;
    bool contiguous = true;  // ones, then only zeros
    bool seenZero = false;
    // prefix counts the mask's leading one bits, and a one after a zero clears contiguous; the
    // address is masked first, so its text holds only compared bits. Mask ff ff ff 00 gives 24.
    for (std::size_t i = 0; i < length; ++i) {
      mask[i] = rule.remoteIpAddressMask[i];
      address[i] = rule.remoteIpAddress[i] & mask[i];
      for (int bit = 7; bit >= 0; --bit) {
        if ((mask[i] >> bit & 1) == 0) {
          seenZero = true;
        } else if (seenZero) {
          contiguous = false;
        } else {
          ++prefix;
        }
      }
    }
    char addressText[INET6_ADDRSTRLEN] = {};
    char maskText[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, address, addressText, sizeof addressText);
    inet_ntop(v4 ? AF_INET : AF_INET6, mask, maskText, sizeof maskText);
    const std::string field = v4 ? "ip daddr" : "ip6 daddr";
    if (prefix == 0 && contiguous) {
      add(v4 ? "meta nfproto ipv4" : "meta nfproto ipv6");
    } else if (contiguous) {
      add(field + ' ' + addressText + '/' + std::to_string(prefix));
    } else {
      add(field + " & " + maskText + " == " + addressText);
    }
  }
  return match;
}

// The protocol part of a rule's match.
std::string Protocol(const Rule& rule, std::uint16_t port) {
  // Any protocol with a port is narrowed to TCP and UDP alongside the port match; with no port it
  // adds nothing, so every protocol matches.
  switch (rule.protocol) {
    case talvolib::kProtocolTcp:
      return "meta l4proto tcp";
    case talvolib::kProtocolUdp:
      return "meta l4proto udp";
    case talvolib::kProtocolAny:
      return port != 0 ? "meta l4proto { tcp, udp }" : "";
    default:
      return "meta l4proto " + std::to_string(rule.protocol);
  }
}

std::string Line(const std::string& match, const std::string& verdict) {
  return "    " + (match.empty() ? verdict : match + ' ' + verdict) + '\n';
}

// First rule to match decides, in both chains; traffic no rule takes goes on.
void RenderRule(const Rule& rule, const InterceptPorts& ports, std::string& intercept,
                std::string& block) {
  std::optional<std::string> rest = Match(rule);
  if (!rest) return;
  const std::uint16_t port =
      static_cast<std::uint16_t>((rule.remotePort >> 8) | (rule.remotePort << 8));
  const std::string match = Joined(Protocol(rule, port), *rest);
  const std::string tcp = Joined("meta l4proto tcp", *rest);
  const std::string udp = Joined("meta l4proto udp", *rest);
  const bool anyProtocol = rule.protocol == talvolib::kProtocolAny;
  const bool takesTcp = anyProtocol || rule.protocol == talvolib::kProtocolTcp;
  const bool takesUdp = anyProtocol || rule.protocol == talvolib::kProtocolUdp;
  // Block wins over filter: a rule with both flags is only a block rule.
  const bool blocked = (rule.filteringFlag & talvolib::kFilterBlock) != 0;
  const bool filtered = !blocked && (rule.filteringFlag & talvolib::kFilterFilter) != 0;
  if (filtered) {
    if (takesTcp) intercept += Line(tcp, "redirect to :" + std::to_string(ports.proxy));
    // UDP goes to the relay only when a relay port is set and the rule's port is 53 or any; for
    // any port, th dport 53 is added so other datagrams stay put.
    if (takesUdp && ports.relay != 0 && (port == 0 || port == 53)) {
      intercept += Line(port == 0 ? udp + " th dport 53" : udp,
                        "redirect to :" + std::to_string(ports.relay));
    }
  }
  // Every rule, whatever its flags, ends with a return on its full match in both chains, so later
  // rules never see what it matched.
  intercept += Line(match, "return");
  if (blocked) {
    if (takesTcp) block += Line(tcp, "reject with tcp reset");
    // Root's datagrams are the system's, as root's TCP is: a port's datagrams are refused to
    // move a user's programs (HTTP/3 on 443) to the TCP the filter reads.
    if (takesUdp) block += Line(Joined(udp, "meta skuid 0"), "return");
    // TCP-only rules were already reset above; this rejects what remains once root's datagrams
    // have returned.
    if (rule.protocol != talvolib::kProtocolTcp) block += Line(match, "reject");
  }
  block += Line(match, "return");
}

std::string MarkText(std::uint32_t mark) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", mark);
  return text;
}

// Sent, not received: a program's socket is known only on the way out. Whatever the
// destination: this machine's listeners hear a datagram to any of its addresses, a broadcast, a
// multicast group or an anycast address of its own, and what an address is changes with the
// adapters.
std::string ServicesChain(const std::vector<std::uint16_t>& services) {
  // No services, no chain. For ports 53 and 67 the match is udp dport { 53, 67 }; the accept
  // policy lets everything else by.
  if (services.empty()) return {};
  std::string ports;
  for (std::uint16_t port : services) {
    if (!ports.empty()) ports += ", ";
    ports += std::to_string(port);
  }
  const std::string match = "    udp dport { " + ports + " } ";
  std::string chain =
      "  chain services {\n"
      "    type filter hook output priority 0; policy accept;\n";
  chain += match + "meta skuid != 0 drop\n";
  chain += match + "meta skuid 0 meta mark set " + MarkText(kRootSenderMark) + "\n";
  return chain + "  }\n";
}

// Shared by HoldLines and RenderRootPassing; the latter finds the rule only when a listed line,
// past its indentation, equals this text exactly.
constexpr std::string_view kRootPassing = "meta skuid 0 return";

// What the rules do not decide yet: everyone's but root's refused.
std::string HoldLines() {
  return "    " + std::string(kRootPassing) +
         "\n"
         "    meta l4proto tcp reject with tcp reset\n"
         "    meta l4proto udp reject\n";
}

}  // namespace

std::string RenderTable(const std::vector<talvolib::Rule>& rules, const InterceptPorts& ports,
                        Hold hold) {
  std::string intercept, block;
  for (const Rule& rule : rules) RenderRule(rule, ports, intercept, block);
  // Put first in both chains: packets with the driver's mark or to loopback skip every rule.
  const std::string passing = "    meta mark " + MarkText(kDriverMark) +
                              " return\n"
                              "    ip daddr 127.0.0.0/8 return\n"
                              "    ip6 daddr ::1 return\n";
  const std::string table = "inet " + std::string(kTableName);
  // ct state != new limits block to a connection's first packet; the hold lines come after every
  // rule's lines, so they catch only new traffic no rule returned or rejected.
  return RenderTableRemoval() + "table " + table +
         " {\n"
         "  chain intercept {\n"
         "    type nat hook output priority -100; policy accept;\n" +
         passing + intercept +
         "  }\n"
         // Before the address translation, so that it sees where a packet was going.
         "  chain block {\n"
         "    type filter hook output priority -150; policy accept;\n"
         "    ct state != new return\n" +
         passing + block + (hold == Hold::kOthersRefused ? HoldLines() : "") + "  }\n" +
         ServicesChain(ports.services) + "}\n";
}

std::string RenderTableRemoval() {
  const std::string table = "inet " + std::string(kTableName);
  // add table creates the table when missing, so the delete that follows always has one to remove.
  return "add table " + table + "\ndelete table " + table + "\n";
}

std::string RenderRootPassing(const std::string& interceptListing) {
  std::istringstream lines(interceptListing);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    // Leading spaces and tabs are skipped. An empty or failed listing yields the insert command.
    if (first != std::string::npos && line.compare(first, std::string::npos, kRootPassing) == 0) {
      return {};
    }
  }
  return "insert rule inet " + std::string(kTableName) + " intercept " + std::string(kRootPassing) +
         "\n";
}

std::unique_ptr<Nftables> Nftables::Open(std::string& error) {
  nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
  if (context == nullptr) {
    error = "libnftables gave no context";
    return nullptr;
  }
  // Buffering keeps nft's listings and messages in the context, where Run reads them.
  nft_ctx_buffer_output(context);
  nft_ctx_buffer_error(context);
  return std::unique_ptr<Nftables>(new Nftables(context));
}

Nftables::~Nftables() {
  nft_ctx_free(context_);
}

bool Nftables::Run(const std::string& commands, std::string& output, std::string& error) {
  // A nonzero result is failure; both buffers are copied either way, a null one as an empty
  // string.
  const bool ok = nft_run_cmd_from_buffer(context_, commands.c_str()) == 0;
  const char* listed = nft_ctx_get_output_buffer(context_);
  output = listed ? listed : "";
  const char* message = nft_ctx_get_error_buffer(context_);
  error = message ? message : "";
  return ok;
}

bool Nftables::Run(const std::string& commands, std::string& error) {
  std::string output;
  return Run(commands, output, error);
}

bool Nftables::TableExists() {
  std::string output, error;
  if (!Run("list tables inet", output, error)) return false;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "table inet " + std::string(kTableName)) return true;
  }
  return false;
}

std::string Nftables::ChainListing(const std::string& chain) {
  std::string output, error;
  if (!Run("list chain inet " + std::string(kTableName) + " " + chain, output, error)) return {};
  return output;
}

}  // namespace netfilter
