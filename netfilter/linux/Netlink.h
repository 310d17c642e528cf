// Requests to the kernel over netlink, written by hand: a message builder with nested
// attributes, one request and its answers, and a bounded reader of attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/FileDescriptor.h"

namespace netfilter {

class NetlinkRequest {
 public:
  // A message of the given type and flags (NLM_F_REQUEST is added) whose payload starts with
  // the fixed header given.
  NetlinkRequest(std::uint16_t type, std::uint16_t flags, std::span<const std::uint8_t> header);

  void Put(std::uint16_t type, std::span<const std::uint8_t> value);
  // Attributes put until the matching End are nested inside this one.
  void Begin(std::uint16_t type);
  void End();

  // The finished message with its sequence number.
  std::span<const std::uint8_t> Finish(std::uint32_t sequence);
  bool dump() const { return dump_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> open_;  // offsets of nested attributes not yet ended
  bool dump_ = false;
};

// A netlink socket of the given protocol whose answers are awaited for at most a second; not
// valid when the system refuses one.
platform::FileDescriptor OpenNetlink(int protocol);

// Sends the request and hands each answer's payload (after its netlink header) to onAnswer,
// until the last one of a dump or the one answer of any other request. False when the kernel
// answered with an error, nothing came in time, or an answer was malformed.
using NetlinkAnswer = std::function<void(std::uint16_t type, std::span<const std::uint8_t>)>;
bool Exchange(int fd, NetlinkRequest& request, const NetlinkAnswer& onAnswer);

// Calls onAttribute for each well-formed attribute of the bytes (nesting and byte-order flags
// taken off the type); stops at the first malformed one.
using NetlinkAttribute = std::function<void(std::uint16_t type, std::span<const std::uint8_t>)>;
void ForEachAttribute(std::span<const std::uint8_t> bytes, const NetlinkAttribute& onAttribute);

}  // namespace netfilter
