/*
 * Stores rules as text, one line per rule with space-separated fields: protocol, direction, port,
 * family, address and mask in hex, and the filtering flag; LoadRules reads that form back.
 */
#include "netfilter/linux/RuleFile.h"

#include <fstream>
#include <sstream>

#include "platform/Files.h"

namespace netfilter {
namespace {

using talvolib::Rule;

constexpr char kHex[] = "0123456789abcdef";

// Two lowercase digits per byte, high half first, so each 16-byte array gives 32 characters.
std::string HexText(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

bool ReadHex(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
  if (text.size() != 2 * bytes.size()) return false;
  auto digit = [](char c) -> int {
    // Only lowercase digits are accepted, the form HexText writes; anything else, or a length
    // other than 32, fails.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

bool SaveRules(const std::string& path, const std::vector<Rule>& rules) {
  std::ostringstream text;
  for (const Rule& rule : rules) {
    text << rule.protocol << ' ' << rule.direction << ' ' << rule.remotePort << ' '
         << rule.ipFamily << ' ' << HexText(rule.remoteIpAddress) << ' '
         << HexText(rule.remoteIpAddressMask) << ' ' << rule.filteringFlag << '\n';
  }
  return platform::ReplaceFileContents(path, text.str(), 0600) == 0;
}

std::vector<Rule> LoadRules(const std::string& path) {
  std::vector<Rule> rules;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    Rule rule;
    std::string address, mask;
    std::string rest;
    // A line with too few fields, an extra field or bad hex stops the load; break keeps the rules
    // read so far, and a missing file yields none.
    if (!(fields >> rule.protocol >> rule.direction >> rule.remotePort >> rule.ipFamily >>
          address >> mask >> rule.filteringFlag) ||
        (fields >> rest) || !ReadHex(address, rule.remoteIpAddress) ||
        !ReadHex(mask, rule.remoteIpAddressMask)) {
      break;
    }
    rules.push_back(rule);
  }
  return rules;
}

}  // namespace netfilter
