/*
 * Runs a small DNS server on one thread. The constructor binds a UDP socket and a TCP listener to
 * the same address and port, then starts Serve, which polls both of them and a wake pipe. Each
 * datagram, and each length-framed TCP query, goes through Answer. Answer parses the first
 * question with ReadQuestion, looks the name up under mutex_ and encodes the records with PutName
 * and PutWord. Set and Questions share records_ and questions_ with the thread through mutex_,
 * while silent_ and truncating_ are atomics read at each reply.
 */
#include "platform/testing/DnsResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace platform::testing {
namespace {

// Wire-format sizes: the fixed header, the classic UDP payload limit, and the largest message a
// two-byte TCP length prefix can frame.
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxDatagram = 512;
constexpr size_t kMaxMessage = 65535;
// TC flag in the third header byte.
constexpr uint8_t kTruncatedBit = 0x02;
// How long a TCP connection may stay quiet between queries.
constexpr int kConnectionQuietMs = 2000;
constexpr uint16_t kClassIn = 1;
constexpr uint32_t kTtl = 60;
// Response code NXDOMAIN, placed in the low four bits of the fourth header byte.
constexpr int kNameError = 3;
constexpr uint16_t kMxPreference = 10;
// Bind attempts after the first when a randomly chosen loopback address is already taken.
constexpr int kAddressTries = 200;

// Must run right after the failing call, before anything else can change errno.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// ASCII-only lowering, so lookups ignore case as DNS does and no locale is involved.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Big-endian 16-bit read; the caller must make sure at + 1 is in range.
uint16_t Word(const std::string& message, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(message[at]) << 8) |
                               static_cast<uint8_t>(message[at + 1]));
}

void PutWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// Writes length-prefixed labels ending in a zero byte, without compression: "mail.test" becomes 4
// mail 4 test 0. Labels over 63 bytes are cut to 63 so the byte stays a label length, and a
// trailing dot adds nothing.
void PutName(std::string& out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    std::string label = name.substr(start, std::min<size_t>(dot - start, 63));
    out += static_cast<char>(label.size());
    out += label;
    start = dot + 1;
  }
  out += '\0';
}

// The first question's name, type and where the question ends; false for anything that is not
// a plain query with an uncompressed first question.
bool ReadQuestion(const std::string& message, DnsQuestion& question, size_t& end) {
  // Rejects short messages, messages with the response bit (0x80 of byte 2) set, and messages
  // whose question count is zero.
  if (message.size() < kHeaderSize || (static_cast<uint8_t>(message[2]) & 0x80) != 0 ||
      Word(message, 4) == 0) {
    return false;
  }
  size_t at = kHeaderSize;
  std::string name;
  for (;;) {
    if (at >= message.size()) return false;
    uint8_t length = static_cast<uint8_t>(message[at++]);
    if (length == 0) break;
    // Any length above 63 includes compression pointers (top bits 11), which are refused rather
    // than followed.
    if (length > 63 || at + length > message.size()) return false;
    if (!name.empty()) name += '.';
    name.append(message, at, length);
    at += length;
  }
  // Type and class follow the name. The class is not checked, and end points past it so Answer can
  // echo the question byte for byte.
  if (at + 4 > message.size()) return false;
  question.name = name;
  question.type = Word(message, at);
  end = at + 4;
  return true;
}

}  // namespace

DnsResponder::DnsResponder(std::string address, uint16_t port) {
  int pipeEnds[2];
  // The wake pipe exists before the thread starts, so the destructor can always stop Serve.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) ThrowErrno("DnsResponder pipe");
  wakeRead_ = FileDescriptor(pipeEnds[0]);
  wakeWrite_ = FileDescriptor(pipeEnds[1]);

  // An empty address means a random 127.53.x.y, whose last octet is never 0 or 255.
  const bool ownAddress = address.empty();
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0;; ++attempt) {
    if (ownAddress) {
      address =
          "127.53." + std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
      throw std::system_error(EINVAL, std::generic_category(), "DnsResponder address " + address);
    }
    socket_ = FileDescriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    listener_ = FileDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.valid() || !listener_.valid()) ThrowErrno("DnsResponder socket");
    const int on = 1;
    // Lets the TCP listener take a port that earlier connections still hold in TIME_WAIT.
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof local;
    // TCP on the port UDP was given.
    if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        bind(listener_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
      if (listen(listener_.get(), 16) != 0) ThrowErrno("DnsResponder listen");
      // With port 0, getsockname has written the kernel's chosen port into local, so TCP was bound
      // to that same port and port_ reports it.
      port_ = ntohs(local.sin_port);
      break;
    }
    // Only a self-chosen address that is in use is retried. A caller's address, any other error,
    // or the 201st failed attempt throws with the failing call's errno.
    if (!ownAddress || errno != EADDRINUSE || attempt == kAddressTries) {
      ThrowErrno("DnsResponder bind " + address + ":" + std::to_string(port));
    }
  }
  address_ = address;
  // Started only after every member Serve touches is set.
  thread_ = std::thread([this] { Serve(); });
}

DnsResponder::~DnsResponder() {
  char stop = 0;
  // Any single byte makes the pipe readable, and Serve returns on it.
  if (write(wakeWrite_.get(), &stop, 1) != 1) {
    // The pipe cannot be full or broken while Serve runs; nothing else to do.
  }
  thread_.join();
}

void DnsResponder::Set(const std::string& name, std::vector<DnsRecord> records) {
  std::lock_guard lock(mutex_);
  // Keyed by the lowered name; Answer lowers the question's name the same way.
  records_[Lower(name)] = std::move(records);
}

std::vector<DnsQuestion> DnsResponder::Questions() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, so callers can read it without holding the lock.
  return questions_;
}

void DnsResponder::Serve() {
  for (;;) {
    pollfd waiting[3] = {
        {socket_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    // Waits with no timeout. An interrupted poll is retried, and any other poll error ends the
    // thread.
    if (poll(waiting, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over any queries still pending.
    if (waiting[1].revents != 0) return;
    if (waiting[2].revents != 0) {
      // The connection is served to its end before UDP is read again, so only one TCP client is
      // handled at a time.
      const FileDescriptor connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.valid()) ServeConnection(connection);
    }
    if (waiting[0].revents == 0) continue;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(socket_.get(), buffer, sizeof buffer, 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    // Answer returns empty for a query it cannot parse and for an oversize reply; no datagram is
    // sent for either.
    std::string reply = Answer(std::string(buffer, static_cast<size_t>(got)), false);
    // When silent, Answer has still recorded the question.
    if (reply.empty() || silent_) continue;
    sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
           fromLength);
  }
}

// Each query behind its two length bytes, each answer likewise, until the client ends or waits
// too long.
void DnsResponder::ServeConnection(const FileDescriptor& connection) {
  std::string received;
  for (;;) {
    pollfd in{connection.get(), POLLIN, 0};
    // A timeout or a poll error ends the connection, so a client quiet for kConnectionQuietMs is
    // dropped.
    if (poll(&in, 1, kConnectionQuietMs) <= 0) return;
    char buffer[65536];
    const ssize_t got = read(connection.get(), buffer, sizeof buffer);
    if (got <= 0) return;
    received.append(buffer, static_cast<size_t>(got));
    // Handles every complete frame in the buffer and keeps a partial one for the next read. For
    // example, bytes 00 1D followed by 29 query bytes form one frame of 31 bytes.
    while (received.size() >= 2 && received.size() >= 2u + Word(received, 0)) {
      const size_t length = Word(received, 0);
      const std::string reply = Answer(received.substr(2, length), true);
      received.erase(0, 2 + length);
      if (reply.empty() || silent_) continue;
      std::string framed;
      PutWord(framed, static_cast<uint16_t>(reply.size()));
      framed += reply;
      // One write per reply; a short write is not retried.
      if (write(connection.get(), framed.data(), framed.size()) < 0) return;
    }
  }
}

std::string DnsResponder::Answer(const std::string& query, bool overTcp) {
  DnsQuestion question;
  size_t questionEnd = 0;
  // A query that fails to parse is not added to questions_.
  if (!ReadQuestion(query, question, questionEnd)) return {};

  std::vector<DnsRecord> records;
  bool known = false;
  {
    // The lock covers only recording and copying; encoding happens after it is released.
    std::lock_guard lock(mutex_);
    questions_.push_back(question);
    auto found = records_.find(Lower(question.name));
    if (found != records_.end()) {
      known = true;
      for (const DnsRecord& record : found->second) {
        // An A query gets every record of the name, and any other type gets only the records of
        // that type.
        if (question.type == DnsRecord::kTypeA || record.type == question.type) {
          records.push_back(record);
        }
      }
    }
  }

  std::string answers;
  uint16_t answerCount = 0;
  std::string owner = question.name;
  for (const DnsRecord& record : records) {
    std::string data;
    if (record.type == DnsRecord::kTypeA) {
      in_addr address{};
      // An A record whose data is not a dotted IPv4 address is skipped and not counted.
      if (inet_pton(AF_INET, record.data.c_str(), &address) != 1) continue;
      data.assign(reinterpret_cast<const char*>(&address), 4);
    } else {
      // MX data is the fixed preference followed by the exchange name; CNAME data is just the
      // target name.
      if (record.type == DnsRecord::kTypeMx) PutWord(data, kMxPreference);
      PutName(data, record.data);
    }
    PutName(answers, owner);
    PutWord(answers, record.type);
    PutWord(answers, kClassIn);
    // The 32-bit TTL goes out as two words: 60 gives 0x0000, then 0x003C.
    PutWord(answers, static_cast<uint16_t>(kTtl >> 16));
    PutWord(answers, static_cast<uint16_t>(kTtl & 0xFFFF));
    PutWord(answers, static_cast<uint16_t>(data.size()));
    answers += data;
    ++answerCount;
    if (record.type == DnsRecord::kTypeCname) owner = record.data;
  }

  // Truncation applies only over UDP, so a client's retry over TCP gets the full answer.
  const bool truncated = !overTcp && truncating_;
  std::string reply;
  PutWord(reply, Word(query, 0));  // id
  // Keeps the opcode and recursion-desired bits of the query; 0x80 marks the message as a
  // response.
  const uint8_t opcodeAndRd = static_cast<uint8_t>(query[2]) & 0x79;
  reply += static_cast<char>(0x80 | opcodeAndRd | (truncated ? kTruncatedBit : 0));
  // Sets recursion-available. NXDOMAIN is used only when the name has no entry at all, so a known
  // name with no record of the asked type gets an empty success.
  reply += static_cast<char>(0x80 | (known ? 0 : kNameError));
  PutWord(reply, 1);
  PutWord(reply, truncated ? 0 : answerCount);
  PutWord(reply, 0);
  PutWord(reply, 0);
  reply.append(query, kHeaderSize, questionEnd - kHeaderSize);
  if (!truncated) reply += answers;
  // A reply over 512 bytes on UDP, or over 65535 on TCP, is dropped rather than sent.
  if (reply.size() > (overTcp ? kMaxMessage : kMaxDatagram)) return {};
  return reply;
}

}  // namespace platform::testing
