// DNS over TCP on a filtered connection to the DNS port: each message travels behind its
// length (two bytes, big-endian). The cutter hands every whole message to a judge, queries from
// the program and answers from the server, and lets nothing of the stream go on by itself: what
// goes either way is what the judge posts, framed again by FrameDnsMessage. A length that no DNS
// message has, a header that is no query (from the program) or no answer (from the server), a
// message the judge did not pass on, and bytes cut off by an end are refused with the reason.
// At most one message is held per side. The calls of one connection come one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netfilter/streams/ConnectionCutter.h"

namespace netfilter {

inline constexpr std::uint16_t kDnsPort = 53;
// The fixed header every DNS message starts with.
inline constexpr std::size_t kDnsHeaderSize = 12;
// The two length bytes bound every message.
inline constexpr std::size_t kMaxDnsMessage = 65535;

// Where the cutter hands the messages. Each returns whether the message was passed on (as it
// came, or another in its place); one that was not ends the connection.
class DnsJudge {
 public:
  virtual ~DnsJudge() = default;
  virtual bool Query(std::string_view message) = 0;   // from the program
  virtual bool Answer(std::string_view message) = 0;  // from the server
};

// The messages of one side of the stream, as its bytes come in any pieces.
class DnsFrames {
 public:
  explicit DnsFrames(bool fromServer) : fromServer_(fromServer) {}

  // Takes bytes into the message being read and returns how many it took (it stops after a
  // whole message); the message is then in `message` until the next call. failure: empty, or
  // why the stream is no DNS, after which nothing more is taken.
  std::size_t Take(std::string_view bytes, std::string_view& message, std::string& failure);
  // Whether a message was begun and not finished.
  bool Midway() const { return !length_.empty() || !body_.empty(); }

 private:
  // Of the header, once it is in: empty, or why it is no message of this side.
  std::string Check() const;

  const bool fromServer_;
  std::string length_;  // the length bytes read so far, until both are in
  std::size_t expected_ = 0;
  std::string body_;   // the message read so far, at most expected_ bytes
  std::string ready_;  // the last whole message, handed out
};

// The frame of a message to send: its length, then the message; empty when the message cannot
// be framed (empty or longer than kMaxDnsMessage).
std::string FrameDnsMessage(std::string_view message);

// The cutter of a connection to the DNS port. Without a filter that brings objects, every byte
// goes on unchanged, as on any other filtered port.
std::unique_ptr<ConnectionCutter> MakeDnsCutter(talvolib::EndpointId id,
                                                const std::vector<int>& filters, DnsJudge& judge,
                                                CutterOutput& output);

}  // namespace netfilter
