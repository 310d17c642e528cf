/*
 * Frames DNS over TCP for each side with DnsFrames and hands every whole message to a DnsJudge.
 * The first framing failure, judge refusal or end in mid-message makes DnsCutter call Reject once,
 * and refused_ then stops all further reading. Take reads the two length bytes, then the body up
 * to that length, and checks the header once 12 bytes are in. On completion it moves the body into
 * ready_, so the message view stays valid until the next Take.
 */
#include "netfilter/streams/DnsCutter.h"

#include <algorithm>
#include <utility>

namespace netfilter {
namespace {

constexpr std::size_t kLengthBytes = 2;
// The QR bit and the four opcode bits both sit in the header's third byte.
constexpr std::uint8_t kAnswerBit = 0x80;
constexpr int kOpcodeShift = 3;
constexpr std::uint8_t kOpcodeMask = 0x0F;

class DnsCutter final : public ConnectionCutter {
 public:
  DnsCutter(DnsJudge& judge, CutterOutput& output) : judge_(judge), output_(output) {}

  void FromProgram(std::string_view bytes) override { Read(program_, bytes); }
  void FromServer(std::string_view bytes) override { Read(server_, bytes); }
  void ProgramEnded() override { End(program_, "the program ended inside a DNS message"); }
  void ServerEnded() override { End(server_, "the server ended inside a DNS message"); }

 private:
  void Read(DnsFrames& frames, std::string_view bytes) {
    // The direction is told by which member was passed in.
    const bool fromServer = &frames == &server_;
    while (!refused_ && !bytes.empty()) {
      std::string_view message;
      std::string failure;
      bytes.remove_prefix(frames.Take(bytes, message, failure));
      if (!failure.empty()) return Refuse(failure);
      // No whole message means Take used up all the bytes, so the loop ends here.
      if (message.empty()) continue;
      if (!(fromServer ? judge_.Answer(message) : judge_.Query(message))) {
        Refuse(fromServer ? "the filter did not pass a DNS answer on"
                          : "the filter did not pass a DNS query on");
      }
    }
  }

  void End(const DnsFrames& frames, std::string_view reason) {
    if (!refused_ && frames.Midway()) Refuse(reason);
  }

  void Refuse(std::string_view reason) {
    refused_ = true;
    output_.Reject(reason);
  }

  DnsJudge& judge_;
  CutterOutput& output_;
  DnsFrames program_{false};
  DnsFrames server_{true};
  bool refused_ = false;
};

}  // namespace

std::size_t DnsFrames::Take(std::string_view bytes, std::string_view& message,
                            std::string& failure) {
  message = {};
  std::size_t taken = 0;
  while (length_.size() < kLengthBytes && taken < bytes.size()) length_ += bytes[taken++];
  if (length_.size() < kLengthBytes) return taken;
  // The length is decoded once per message: the bytes 0x00 0x1D give 29.
  if (body_.empty()) {
    expected_ = static_cast<std::size_t>(static_cast<std::uint8_t>(length_[0])) << 8 |
                static_cast<std::uint8_t>(length_[1]);
    if (expected_ < kDnsHeaderSize) {
      failure = "a DNS message of " + std::to_string(expected_) + " bytes, shorter than its header";
      return taken;
    }
  }
  const std::size_t before = body_.size();
  // Never takes past the message's end, so the next message's bytes stay in the input for the next
  // call.
  const std::size_t piece = std::min(bytes.size() - taken, expected_ - before);
  body_.append(bytes.substr(taken, piece));
  taken += piece;
  // Check runs only in the call where the body first reaches the full header.
  if (before < kDnsHeaderSize && body_.size() >= kDnsHeaderSize) {
    failure = Check();
    if (!failure.empty()) return taken;
  }
  if (body_.size() == expected_) {
    // Emptying body_ and length_ leaves Midway false between messages.
    ready_ = std::exchange(body_, {});
    length_.clear();
    message = ready_;
  }
  return taken;
}

// A query from the program is a standard one, as resolvers send; an answer says it is one.
std::string DnsFrames::Check() const {
  const auto flags = static_cast<std::uint8_t>(body_[2]);
  const bool answer = (flags & kAnswerBit) != 0;
  if (fromServer_) return answer ? "" : "the server sent no DNS answer";
  const int opcode = (flags >> kOpcodeShift) & kOpcodeMask;
  return !answer && opcode == 0 ? "" : "the program sent no DNS query";
}

std::string FrameDnsMessage(std::string_view message) {
  if (message.empty() || message.size() > kMaxDnsMessage) return {};
  std::string frame;
  frame.reserve(kLengthBytes + message.size());
  // The length goes first, big-endian, as read by Take.
  frame += static_cast<char>(message.size() >> 8);
  frame += static_cast<char>(message.size() & 0xFF);
  frame.append(message);
  return frame;
}

std::unique_ptr<ConnectionCutter> MakeDnsCutter(talvolib::EndpointId id,
                                                const std::vector<int>& filters, DnsJudge& judge,
                                                CutterOutput& output) {
  if (!BringsObjects(filters)) return MakeConnectionCutter(id, filters, output);
  return std::make_unique<DnsCutter>(judge, output);
}

}  // namespace netfilter
