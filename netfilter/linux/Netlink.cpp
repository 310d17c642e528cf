/*
 * Builds netlink requests in one growing byte buffer and trades them with the kernel. A
 * NetlinkRequest holds the message header, then the caller's fixed header, then attributes, which
 * Begin and End may nest; Finish stamps the length and sequence last. Exchange sends the finished
 * request and passes each answer with the same sequence to the callback, until a done or error
 * message, or after the first answer when the request is not a dump. ForEachAttribute walks the
 * attributes of one payload.
 */
#include "netfilter/linux/Netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace netfilter {
namespace {

// Netlink pads every message and attribute to a multiple of four bytes.
constexpr std::size_t kAlign = 4;
// Large enough for a page of a dump as the kernel fills it.
constexpr std::size_t kReceiveBytes = 32 * 1024;
// A dump of a busy machine's sockets ends well before this many reads.
constexpr int kMaxReads = 4096;

std::size_t Aligned(std::size_t size) {
  // Rounds up to that multiple: 5 gives 8, 8 stays 8.
  return (size + kAlign - 1) & ~(kAlign - 1);
}

// Shared by all threads, so two exchanges at once never wait on the same sequence number.
std::atomic<std::uint32_t> nextSequence{1};

}  // namespace

NetlinkRequest::NetlinkRequest(std::uint16_t type, std::uint16_t flags,
                               std::span<const std::uint8_t> header) {
  nlmsghdr message{};
  message.nlmsg_type = type;
  message.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
  // NLM_F_DUMP holds two bits, and a dump is marked only when both are set.
  dump_ = (flags & NLM_F_DUMP) == NLM_F_DUMP;
  // The header's length and sequence stay zero here; Finish fills them in.
  bytes_.resize(NLMSG_HDRLEN);
  std::memcpy(bytes_.data(), &message, sizeof message);
  bytes_.insert(bytes_.end(), header.begin(), header.end());
  bytes_.resize(Aligned(bytes_.size()));
}

void NetlinkRequest::Put(std::uint16_t type, std::span<const std::uint8_t> value) {
  nlattr attribute{};
  attribute.nla_type = type;
  // The length counts header and value but not the padding: a 2-byte value gives 6 and takes 8
  // bytes.
  attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + value.size());
  std::size_t at = bytes_.size();
  bytes_.resize(at + NLA_HDRLEN);
  std::memcpy(bytes_.data() + at, &attribute, sizeof attribute);
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  bytes_.resize(Aligned(bytes_.size()));
}

void NetlinkRequest::Begin(std::uint16_t type) {
  // Keeps the offset of the nested header so that End can patch its length; every End must match
  // an earlier Begin.
  open_.push_back(bytes_.size());
  Put(static_cast<std::uint16_t>(type | NLA_F_NESTED), {});
}

void NetlinkRequest::End() {
  std::size_t at = open_.back();
  open_.pop_back();
  // The nested length covers its own header and every inner attribute, padding included.
  auto length = static_cast<std::uint16_t>(bytes_.size() - at);
  std::memcpy(bytes_.data() + at + offsetof(nlattr, nla_len), &length, sizeof length);
}

std::span<const std::uint8_t> NetlinkRequest::Finish(std::uint32_t sequence) {
  auto* message = reinterpret_cast<nlmsghdr*>(bytes_.data());
  // Must come after the last Put or End, since the length is read only here.
  message->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
  message->nlmsg_seq = sequence;
  return bytes_;
}

platform::FileDescriptor OpenNetlink(int protocol) {
  platform::FileDescriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
  if (!fd.valid()) return fd;
  // A one-second receive timeout makes a silent kernel fail the exchange instead of blocking it.
  timeval wait{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return platform::FileDescriptor();
  }
  return fd;
}

bool Exchange(int fd, NetlinkRequest& request, const NetlinkAnswer& onAnswer) {
  std::uint32_t sequence = nextSequence.fetch_add(1);
  std::span<const std::uint8_t> message = request.Finish(sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(message.size())) {
    return false;
  }
  // Each thread reuses its own 32 KiB, so the payload spans given to onAnswer stay valid only
  // during that call.
  alignas(nlmsghdr) static thread_local std::uint8_t buffer[kReceiveBytes];
  for (int reads = 0; reads < kMaxReads; ++reads) {
    ssize_t size = recv(fd, buffer, sizeof buffer, 0);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) return false;
    auto remaining = static_cast<std::size_t>(size);
    std::size_t at = 0;
    while (remaining - at >= NLMSG_HDRLEN) {
      nlmsghdr header;
      std::memcpy(&header, buffer + at, sizeof header);
      // A message too short or longer than the bytes read fails the whole exchange.
      if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > remaining - at) return false;
      std::span<const std::uint8_t> payload(buffer + at + NLMSG_HDRLEN,
                                            header.nlmsg_len - NLMSG_HDRLEN);
      // The clamp keeps `at` at or below `remaining`, so the loop's subtraction cannot wrap.
      at = std::min(at + Aligned(header.nlmsg_len), remaining);
      // An answer left over from an earlier request that gave up waiting.
      if (header.nlmsg_seq != sequence) continue;
      if (header.nlmsg_type == NLMSG_DONE) return true;
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (payload.size() < sizeof error) return false;
        std::memcpy(&error, payload.data(), sizeof error);
        // An error field of 0 is the kernel's acknowledgement; a negative value means the request
        // failed.
        return error.error == 0;
      }
      onAnswer(header.nlmsg_type, payload);
      // Connection tracking marks even its one answer to a single request as one of many.
      if (!request.dump()) return true;
    }
  }
  return false;
}

void ForEachAttribute(std::span<const std::uint8_t> bytes, const NetlinkAttribute& onAttribute) {
  std::size_t at = 0;
  while (bytes.size() - at >= NLA_HDRLEN) {
    nlattr attribute;
    std::memcpy(&attribute, bytes.data() + at, sizeof attribute);
    // A malformed attribute ends the walk without a report.
    if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > bytes.size() - at) return;
    // The mask drops the nested and byte-order flags from the type.
    onAttribute(static_cast<std::uint16_t>(attribute.nla_type & NLA_TYPE_MASK),
                bytes.subspan(at + NLA_HDRLEN, attribute.nla_len - NLA_HDRLEN));
    at += Aligned(attribute.nla_len);
    if (at > bytes.size()) return;
  }
}

}  // namespace netfilter
