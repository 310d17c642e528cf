// The ClientHello may span several handshake records; its bytes are gathered from them up to a
// bound and then read field by field, every length checked against what is left.
#include <algorithm>
#include <cstdint>

#include "netfilter/tls/TlsInterception.h"

namespace netfilter {
namespace {

constexpr uint8_t kHandshakeRecord = 22;
constexpr uint8_t kClientHello = 1;
constexpr size_t kRecordHeader = 5;
constexpr size_t kRecordLimit = 16 * 1024;
constexpr size_t kHandshakeHeader = 4;
// Far above any real ClientHello, post-quantum key shares included.
constexpr size_t kClientHelloLimit = 16 * 1024;
constexpr uint16_t kServerNameExtension = 0;
constexpr uint8_t kHostName = 0;
constexpr size_t kHostNameLimit = 255;

// Reads from the front of its bytes; a read past the end gives zeros and marks it failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  uint32_t Number(size_t size) {
    uint32_t value = 0;
    for (const char byte : Take(size)) value = value << 8 | static_cast<uint8_t>(byte);
    return value;
  }
  std::string_view Take(size_t size) {
    if (size > rest_.size()) {
      failed_ = true;
      rest_ = {};
      return {};
    }
    const std::string_view part = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return part;
  }
  // A field with its length in front.
  std::string_view Vector(size_t lengthSize) { return Take(Number(lengthSize)); }
  bool failed() const { return failed_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

enum class Verdict { kName, kMore, kNotHello };

// Whether the record header's bytes at hand can start a handshake record of a TLS version.
bool CanBeRecordHeader(std::string_view header) {
  if (header.size() > 0 && static_cast<uint8_t>(header[0]) != kHandshakeRecord) return false;
  if (header.size() > 1 && header[1] != 3) return false;
  if (header.size() > 2 && static_cast<uint8_t>(header[2]) > 4) return false;
  return true;
}

bool IsHostNameText(std::string_view name) {
  if (name.empty() || name.size() > kHostNameLimit) return false;
  for (const char c : name) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The host name of the server_name extension's data; "" when it names no host.
Verdict ServerNameOf(std::string_view data, std::string& name) {
  Reader extension(data);
  Reader list(extension.Vector(2));
  if (extension.failed() || !extension.empty() || list.empty()) return Verdict::kNotHello;
  while (!list.empty()) {
    const uint32_t type = list.Number(1);
    const std::string_view entry = list.Vector(2);
    if (list.failed()) return Verdict::kNotHello;
    if (type != kHostName) continue;
    if (!name.empty() || !IsHostNameText(entry)) return Verdict::kNotHello;
    name = entry;
  }
  return Verdict::kName;
}

// The server name of a whole ClientHello body.
Verdict ReadClientHello(std::string_view body, std::string& name) {
  Reader hello(body);
  const uint32_t version = hello.Number(2);
  hello.Take(32);  // random
  const std::string_view sessionId = hello.Vector(1);
  const std::string_view cipherSuites = hello.Vector(2);
  const std::string_view compressions = hello.Vector(1);
  if (hello.failed() || version >> 8 != 3 || sessionId.size() > 32 || cipherSuites.empty() ||
      cipherSuites.size() % 2 != 0 || compressions.empty()) {
    return Verdict::kNotHello;
  }
  if (hello.empty()) return Verdict::kName;  // no extensions at all
  Reader extensions(hello.Vector(2));
  if (hello.failed() || !hello.empty()) return Verdict::kNotHello;
  bool seen = false;
  while (!extensions.empty()) {
    const uint32_t type = extensions.Number(2);
    const std::string_view data = extensions.Vector(2);
    if (extensions.failed()) return Verdict::kNotHello;
    if (type != kServerNameExtension) continue;
    if (seen || ServerNameOf(data, name) != Verdict::kName) return Verdict::kNotHello;
    seen = true;
  }
  return Verdict::kName;
}

// Gathers the handshake message at the front of the records and reads it.
Verdict Parse(std::string_view bytes, std::string& name) {
  std::string message;
  size_t needed = kHandshakeHeader;
  while (message.size() < needed) {
    const std::string_view header = bytes.substr(0, kRecordHeader);
    if (!CanBeRecordHeader(header)) return Verdict::kNotHello;
    if (header.size() < kRecordHeader) return Verdict::kMore;
    Reader record(header.substr(3));
    const size_t length = record.Number(2);
    if (length == 0 || length > kRecordLimit) return Verdict::kNotHello;
    const std::string_view fragment = bytes.substr(kRecordHeader, length);
    const size_t taken = std::min(fragment.size(), needed - message.size());
    message.append(fragment.substr(0, taken));
    if (!message.empty() && static_cast<uint8_t>(message[0]) != kClientHello) {
      return Verdict::kNotHello;
    }
    if (needed == kHandshakeHeader && message.size() == kHandshakeHeader) {
      const size_t helloLength = Reader(std::string_view(message).substr(1)).Number(3);
      if (helloLength > kClientHelloLimit) return Verdict::kNotHello;
      needed += helloLength;
      message.append(fragment.substr(taken, needed - message.size()));
    }
    if (fragment.size() < length) return Verdict::kMore;
    bytes.remove_prefix(kRecordHeader + length);
  }
  return ReadClientHello(std::string_view(message).substr(kHandshakeHeader), name);
}

}  // namespace

std::optional<std::string> ClientHelloServerName(std::string_view bytes, bool& noClientHello) {
  std::string name;
  const Verdict verdict = Parse(bytes, name);
  noClientHello = verdict == Verdict::kNotHello;
  if (verdict != Verdict::kName) return std::nullopt;
  return name;
}

}  // namespace netfilter
