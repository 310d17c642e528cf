/*
 * Follows a command-and-reply line protocol to find where messages start and end, passing bytes on
 * as they arrive. Command lines are read by CommandRules, and their kinds queue in waiting_. Each
 * final reply line takes the oldest kind, and its AfterReply may open a dot-ended message on
 * either side. Message bytes go through ReadMessage, which withholds a line-start "." until it
 * knows whether it is the end line. Data then either forwards them or writes them into the object
 * under a CollectedShare. Finish hands the object out and sends the end line itself.
 */
#include "netfilter/streams/CommandCutter.h"

#include <algorithm>
#include <deque>
#include <string>

#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/streams/CollectionBudget.h"
#include "netfilter/streams/ObjectHandOut.h"
#include "platform/FoldedText.h"

namespace netfilter {
namespace {

using talvolibp::PFObjectPtr;

// The start of a command or reply line that is looked at; the rest passes unread.
constexpr std::size_t kMaxLineHead = 1024;
// Program bytes held while a command waits for its reply.
constexpr std::size_t kMaxHeld = 64 * 1024;
// Commands sent ahead of their replies.
constexpr std::size_t kMaxWaiting = 1024;
// Sent by Finish in place of the end line that ReadMessage consumes, so the terminator always
// follows the body.
constexpr std::string_view kEndLine = ".\r\n";

// A message that ends with a lone "." line.
struct DotMessage {
  // While set, that side's bytes are read as message body, not as lines. object stays null for a
  // message that only passes, such as a listing.
  bool active = false;
  int type = 0;
  PFObjectPtr object;  // while collected
  std::uint64_t size = 0;
  CollectedShare share;  // what object holds, of the service's budget
  bool lineStart = true;
  std::string pending;  // "." or ".\r" at a line start, not yet known to be the end
};

class CommandCutter final : public ConnectionCutter {
 public:
  CommandCutter(talvolib::EndpointId id, CutterOutput& output,
                std::unique_ptr<const CommandRules> rules, int serverObject, int programObject)
      : id_(id),
        output_(output),
        rules_(std::move(rules)),
        serverObject_(serverObject),
        programObject_(programObject) {}

  void FromProgram(std::string_view bytes) override;
  void FromServer(std::string_view bytes) override;
  void ProgramEnded() override;
  void ServerEnded() override;
  bool Holding() const override { return programMessage_.object || serverMessage_.object; }

 private:
  void Send(bool toServer, std::string_view bytes) {
    if (bytes.empty() || refused_) return;
    if (toServer) {
      output_.ToServer(bytes);
    } else {
      output_.ToProgram(bytes);
    }
  }
  void Start(DotMessage& message, int type, bool collect);
  bool ReadMessage(DotMessage& message, std::string_view& input, bool toServer);
  void Data(DotMessage& message, std::string_view bytes, bool toServer);
  void Finish(DotMessage& message, bool toServer);
  void Abandon(DotMessage& message, bool toServer);
  void Refuse(std::string_view reason);
  void Ended(DotMessage& message, std::string_view reason);
  // The start of a line, kept up to kMaxLineHead; true with the line when it has ended.
  static bool ReadLine(std::string& head, std::string_view& input, std::string_view& taken);
  void Reply(std::string_view line);
  void PassThrough();

  talvolib::EndpointId id_;
  CutterOutput& output_;
  std::unique_ptr<const CommandRules> rules_;
  int serverObject_;
  int programObject_;
  // The kind-0 entry lets the greeting take a slot like any reply.
  std::deque<int> waiting_{0};  // the kinds of the commands whose replies are due; the greeting
  std::string programLine_;
  std::string serverLine_;
  DotMessage programMessage_;
  DotMessage serverMessage_;
  // Set after a command the rules mark as holding. Program bytes then gather in held_ until
  // waiting_ is empty.
  bool holding_ = false;
  std::string held_;
  bool passing_ = false;
  bool refused_ = false;
};

// Strips any run of trailing CR and LF, so "ABC x\r\n" and "ABC x\n" both read as "ABC x".
std::string_view Bare(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

void CommandCutter::Start(DotMessage& message, int type, bool collect) {
  message = DotMessage{};
  message.active = true;
  message.type = type;
  if (collect) message.object = talvolibp::PFObject_create(type, 1);
}

void CommandCutter::Data(DotMessage& message, std::string_view bytes, bool toServer) {
  if (refused_) return;
  if (!message.object) return Send(toServer, bytes);
  message.size += bytes.size();
  // Counts every byte collected so far against both budgets before writing. A refusal closes the
  // whole connection.
  if (!message.share.Cover(message.size, output_.UserBudget()))
    return Refuse("the filter holds too much data already");
  talvolibp::PFStream_write(talvolibp::PFObject_getStream(message.object.get(), 0), bytes);
  // Past kMaxCollected the message is no longer an object but stays active, so the rest of it
  // passes and its end line is still found.
  if (message.size > kMaxCollected) Abandon(message, toServer);
}

// Too large, or the connection leaves the line protocol: what was collected goes on as it came,
// and so does the rest.
void CommandCutter::Abandon(DotMessage& message, bool toServer) {
  if (!message.object) return;
  Send(toServer, talvolibp::StreamContents(talvolibp::PFObject_getStream(message.object.get(), 0)));
  message.object.reset();
  message.share.Release();
}

void CommandCutter::Refuse(std::string_view reason) {
  if (refused_) return;
  refused_ = true;
  programMessage_ = DotMessage{};
  serverMessage_ = DotMessage{};
  held_.clear();
  output_.Reject(reason);
}

// A side ended: a message cut off before it was judged is dropped with the connection.
void CommandCutter::Ended(DotMessage& message, std::string_view reason) {
  if (message.object) return Refuse(reason);
  message = DotMessage{};
}

bool CommandCutter::ReadMessage(DotMessage& message, std::string_view& input, bool toServer) {
  while (!input.empty() && !refused_) {
    // The next byte settles a withheld "." or ".\r": ".\r\n" ends the message and is consumed.
    // Otherwise the withheld bytes flush as body. For "..x\r\n" the first dot flushes, then
    // ".x\r\n" is taken mid-line, so the doubled dot is kept.
    if (!message.pending.empty()) {
      char next = input.front();
      if (message.pending == "." && next == '\r') {
        message.pending = ".\r";
        input.remove_prefix(1);
        continue;
      }
      if (message.pending == ".\r" && next == '\n') {
        input.remove_prefix(1);
        return true;
      }
      std::string pending = std::move(message.pending);
      message.pending.clear();
      message.lineStart = false;
      Data(message, pending, toServer);
      continue;
    }
    // The dot stays withheld across calls when a chunk ends right after it.
    if (message.lineStart && input.front() == '.') {
      message.pending = ".";
      input.remove_prefix(1);
      continue;
    }
    // Takes through the next LF, or all input if there is none. lineStart carries across chunks
    // split mid-line.
    std::size_t end = input.find('\n');
    std::size_t take = end == std::string_view::npos ? input.size() : end + 1;
    message.lineStart = end != std::string_view::npos;
    Data(message, input.substr(0, take), toServer);
    input.remove_prefix(take);
  }
  return false;
}

void CommandCutter::Finish(DotMessage& message, bool toServer) {
  if (message.object && HandObject(id_, message.object.get(), false) == HandOut::kNotTaken) {
    Send(toServer, talvolibp::WireBytes(message.object.get()));
  }
  // Goes even when a handler took or dropped the object, so the other side sees a complete,
  // perhaps empty, message.
  Send(toServer, kEndLine);
  message = DotMessage{};
}

bool CommandCutter::ReadLine(std::string& head, std::string_view& input, std::string_view& taken) {
  std::size_t end = input.find('\n');
  std::size_t take = end == std::string_view::npos ? input.size() : end + 1;
  taken = input.substr(0, take);
  input.remove_prefix(take);
  // Appends only until head holds kMaxLineHead bytes: with 1000 kept and a 100-byte piece, 24 are
  // added. min keeps the subtraction from wrapping.
  head.append(taken.substr(0, kMaxLineHead - std::min(head.size(), kMaxLineHead)));
  return end != std::string_view::npos;
}

void CommandCutter::FromProgram(std::string_view input) {
  if (refused_) return;
  while (!input.empty() && !passing_ && !refused_) {
    if (programMessage_.active) {
      if (ReadMessage(programMessage_, input, true)) {
        Finish(programMessage_, true);
        waiting_.push_back(0);
      }
      continue;
    }
    // Whole chunks are buffered unread and nothing reaches the server until Reply replays them.
    if (holding_) {
      if (held_.size() + input.size() > kMaxHeld) {
        return Refuse("the program sent too much while a command waited for its reply");
      }
      held_.append(input);
      return;
    }
    std::string_view taken;
    bool ended = ReadLine(programLine_, input, taken);
    // Line bytes go out as they arrive; the kept head is read only once the line ends.
    Send(true, taken);
    if (!ended) continue;
    CommandRules::Command command = rules_->ReadCommand(Bare(programLine_));
    programLine_.clear();
    if (waiting_.size() >= kMaxWaiting) return Refuse("too many commands wait for replies");
    if (command.refusal != nullptr) return Refuse(command.refusal);
    waiting_.push_back(command.kind);
    holding_ = command.holds;
  }
  // Input is left here only when passing_ was set on entry; it then goes on unread.
  if (!refused_) Send(true, input);
}

void CommandCutter::FromServer(std::string_view input) {
  if (refused_) return;
  while (!input.empty() && !passing_ && !refused_) {
    if (serverMessage_.active) {
      if (ReadMessage(serverMessage_, input, false)) Finish(serverMessage_, false);
      continue;
    }
    std::string_view taken;
    bool ended = ReadLine(serverLine_, input, taken);
    Send(false, taken);
    if (!ended) continue;
    std::string line = std::move(serverLine_);
    serverLine_.clear();
    Reply(Bare(line));
  }
  if (!refused_) Send(false, input);
}

void CommandCutter::Reply(std::string_view line) {
  // Continuation lines neither take a waiting kind nor open a message.
  if (rules_->ReplyGoesOn(line)) return;
  int kind = 0;
  if (!waiting_.empty()) {
    kind = waiting_.front();
    waiting_.pop_front();
  }
  switch (rules_->ReadReply(kind, line)) {
    case AfterReply::kNothing:
      break;
    case AfterReply::kServerObject:
      Start(serverMessage_, serverObject_, true);
      break;
    case AfterReply::kServerList:
      // A listing is not collected: its body is forwarded as it comes, and Finish sends the end
      // line.
      Start(serverMessage_, 0, false);
      break;
    case AfterReply::kProgramObject:
      Start(programMessage_, programObject_, true);
      break;
    case AfterReply::kPassThrough:
      return PassThrough();
  }
  // Held bytes are released only when every due reply has arrived. Replaying them reads their
  // commands as if they had just come in.
  if (holding_ && waiting_.empty()) {
    holding_ = false;
    std::string held = std::move(held_);
    held_.clear();
    FromProgram(held);
  }
}

void CommandCutter::PassThrough() {
  if (passing_) return;
  passing_ = true;
  // Collected bodies go on as received, followed by the held program bytes. Later input passes
  // unread.
  Abandon(programMessage_, true);
  Abandon(serverMessage_, false);
  Send(true, held_);
  held_.clear();
  holding_ = false;
}

void CommandCutter::ProgramEnded() {
  Ended(programMessage_, "the program ended inside a message");
}

void CommandCutter::ServerEnded() {
  Ended(serverMessage_, "the server ended inside a message");
  // No reply can come to them now, and unread they would pass unjudged.
  held_.clear();
  holding_ = false;
}

}  // namespace

std::unique_ptr<ConnectionCutter> MakeCommandCutter(talvolib::EndpointId id, CutterOutput& output,
                                                    std::unique_ptr<const CommandRules> rules,
                                                    int serverObject, int programObject) {
  return std::make_unique<CommandCutter>(id, output, std::move(rules), serverObject, programObject);
}

std::string_view CommandArguments(std::string_view line) {
  std::size_t blank = line.find(' ');
  // A line with no blank has no arguments; "LIST  3 " gives "3".
  if (blank == std::string_view::npos) return {};
  line.remove_prefix(blank + 1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

bool IsCommand(std::string_view line, std::string_view word) {
  std::size_t blank = line.find(' ');
  return platform::EqualsFolded(line.substr(0, blank), word);
}

}  // namespace netfilter
