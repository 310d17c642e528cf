#include "netfilter/streams/HttpCutter.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "netfilter/protocolfilter/AuthorityHost.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/streams/CollectionBudget.h"
#include "netfilter/streams/ContentDecoding.h"
#include "netfilter/streams/HttpBody.h"
#include "netfilter/streams/HttpHead.h"
#include "netfilter/streams/ObjectHandOut.h"
#include "platform/FoldedText.h"

namespace netfilter {
namespace {

using talvolibp::PFObjectPtr;

// Program bytes held while a CONNECT or an upgrade waits for its answer.
constexpr std::size_t kMaxHeld = 64 * 1024;
// Room made ahead for a body of known length: it is held as it arrives, and a head alone
// holds nothing of the budget, whatever length it declares.
constexpr std::size_t kMaxRoomAhead = 256 * 1024;
constexpr std::size_t kMaxLengthDigits = 18;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsVersion(std::string_view text) {
  return text.size() == 8 && text.starts_with("HTTP/1.") && IsDigit(text[7]);
}

struct RequestLine {
  std::string_view method;
  std::string_view target;
};

// A request line "METHOD target HTTP/1.x"; none when it is not one.
std::optional<RequestLine> ReadRequestLine(std::string_view line) {
  std::size_t first = line.find(' ');
  if (first == 0 || first == std::string_view::npos) return std::nullopt;
  std::string_view method = line.substr(0, first);
  for (char c : method) {
    if (!IsTokenChar(c)) return std::nullopt;
  }
  std::size_t second = line.find(' ', first + 1);
  if (second == first + 1 || second == std::string_view::npos) return std::nullopt;
  if (!IsVersion(line.substr(second + 1))) return std::nullopt;
  return RequestLine{method, line.substr(first + 1, second - first - 1)};
}

// Whether the request names the host it is for: in a Host field, or in its target
// ("scheme://authority..." or, for CONNECT, "authority").
bool NamesHost(const RequestLine& line, const std::vector<std::string>& hosts) {
  if (!hosts.empty()) return !TrimmedBlanks(hosts.front()).empty();
  if (line.method == "CONNECT") return !line.target.empty();
  std::size_t scheme = line.target.find("://");
  if (scheme == 0 || scheme == std::string_view::npos) return false;
  for (char c : line.target.substr(0, scheme)) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string_view rest = line.target.substr(scheme + 3);
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

// The status of a status line "HTTP/1.x 200 reason"; none when it is not one.
std::optional<int> ResponseStatus(std::string_view line) {
  if (line.size() < 12 || !IsVersion(line.substr(0, 8)) || line[8] != ' ') return std::nullopt;
  if (!IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11])) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

// Every Content-Length value must give the same number.
std::optional<std::uint64_t> ContentLength(const std::vector<std::string>& values) {
  std::optional<std::uint64_t> length;
  for (std::string_view value : values) {
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      std::string_view item = TrimmedBlanks(value.substr(0, comma));
      value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
      if (item.empty() || item.size() > kMaxLengthDigits) return std::nullopt;
      std::uint64_t number = 0;
      for (char c : item) {
        if (!IsDigit(c)) return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (length && *length != number) return std::nullopt;
      length = number;
    }
  }
  return length;
}

bool IsChunked(std::string_view transferEncoding) {
  return platform::EqualsFolded(TrimmedBlanks(transferEncoding), "chunked");
}

std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// serverName: a TLS server name the request names beside its Host field; empty for none.
PFObjectPtr NewHttpObject(int type, const HttpHead& head, std::string_view serverName) {
  PFObjectPtr object = talvolibp::PFObject_create(type, 3);
  talvolibp::PFStream_write(talvolibp::PFObject_getStream(object.get(), 0), head.FirstLine());
  talvolibp::PFStream_write(talvolibp::PFObject_getStream(object.get(), 1), head.Fields());
  if (!serverName.empty()) talvolibp::SetObjectServerName(object.get(), serverName);
  return object;
}

enum class Mode {
  kCollect,  // the handler takes the whole object
  kForward,  // not read whole by the handler: the bytes go on as they came
  kDrop,     // answered: nothing of it goes on
};

// What the framing of a response depends on.
struct Request {
  bool head = false;
  bool connect = false;
  bool upgrade = false;
};

struct Message {
  std::string raw;  // the head as it came
  bool inBody = false;
  HttpHead head;  // as offered, then as handed out
  HttpBody body;
  Mode mode = Mode::kForward;
  PFObjectPtr object;
  std::uint64_t collected = 0;
  CollectedShare share;      // what object holds, of the service's budget
  Request request;           // a request: what its response depends on
  bool otherServer = false;  // a request whose Host names another host than the TLS server name
  bool switches = false;     // a request after which the program waits for the answer
  int status = 0;            // a response
};

class HttpCutter final : public ConnectionCutter {
 public:
  HttpCutter(talvolib::EndpointId id, CutterOutput& output) : id_(id), output_(output) {}

  void FromProgram(std::string_view bytes) override { Feed(program_, bytes); }
  void FromServer(std::string_view bytes) override { Feed(server_, bytes); }
  void ProgramEnded() override;
  void ServerEnded() override;
  bool Holding() const override { return Collecting(program_) || Collecting(server_); }

 private:
  struct Side {
    bool fromProgram;
    Message message;
  };

  void Feed(Side& side, std::string_view input);
  bool ReadHead(Side& side, std::string_view& input);
  void StartRequest(Side& side);
  void StartResponse(Side& side);
  void Offer(Side& side, int type, HttpBody body);
  void ReadBody(Side& side, std::string_view& input);
  void FinishMessage(Side& side);
  void FinishCollected(Side& side);
  void GiveUp(Side& side);
  void Ended(Side& side);
  void Release();
  void Tunnel();
  void Close(std::string_view reason);
  void Send(const Side& side, std::string_view bytes);
  bool ServerIdle() const;
  static bool Collecting(const Side& side) {
    return side.message.inBody && side.message.mode == Mode::kCollect;
  }

  talvolib::EndpointId id_;
  CutterOutput& output_;
  Side program_{true, {}};
  Side server_{false, {}};
  std::deque<Request> waiting_;  // requests sent whose responses have not ended, in order
  bool holding_ = false;         // program bytes wait for the answer to a CONNECT or upgrade
  std::string held_;
  bool tunnel_ = false;
  bool closed_ = false;
};

void HttpCutter::Send(const Side& side, std::string_view bytes) {
  if (bytes.empty()) return;
  if (side.fromProgram) {
    output_.ToServer(bytes);
  } else {
    output_.ToProgram(bytes);
  }
}

void HttpCutter::Feed(Side& side, std::string_view input) {
  while (!input.empty() && !closed_) {
    if (tunnel_) {
      Send(side, input);
      return;
    }
    if (side.fromProgram && holding_) {
      if (held_.size() + input.size() > kMaxHeld) {
        return Close("the program sent too much while its switch of protocol waited");
      }
      held_.append(input);
      return;
    }
    if (side.message.inBody) {
      ReadBody(side, input);
    } else if (ReadHead(side, input)) {
      if (side.fromProgram) {
        StartRequest(side);
      } else {
        StartResponse(side);
      }
    }
  }
}

bool HttpCutter::ReadHead(Side& side, std::string_view& input) {
  std::string& raw = side.message.raw;
  if (raw.empty()) {
    // Empty lines between messages go on as they are.
    std::size_t blank = 0;
    while (blank < input.size() && (input[blank] == '\r' || input[blank] == '\n')) ++blank;
    Send(side, input.substr(0, blank));
    input.remove_prefix(blank);
    if (input.empty()) return false;
  }
  std::size_t before = raw.size();
  raw.append(input.substr(0, kMaxHttpHead - before));
  std::size_t end = HeadEnd(raw, before < 3 ? 0 : before - 3);
  if (end == std::string::npos) {
    input.remove_prefix(raw.size() - before);
    if (raw.size() >= kMaxHttpHead) Close("an HTTP head longer than 64 KiB");
    return false;
  }
  input.remove_prefix(end - before);
  raw.resize(end);
  return true;
}

void HttpCutter::StartRequest(Side& side) {
  Message& message = side.message;
  std::optional<HttpHead> head = HttpHead::Parse(message.raw);
  std::optional<RequestLine> line;
  if (head) line = ReadRequestLine(head->FirstLine());
  if (!line) return Close("a request head that cannot be read");
  // The filter judges a request by its host: one, named.
  std::vector<std::string> hosts = head->Values("Host");
  if (hosts.size() > 1) return Close("a request with more than one Host field");
  if (!NamesHost(*line, hosts)) return Close("a request that names no host");
  // A server may serve the host its TLS name gave whatever the Host field says: the filter
  // judges both when they differ.
  const std::string_view serverName = output_.ServerName();
  message.otherServer =
      !serverName.empty() && (hosts.empty() || !talvolibp::SameHost(hosts.front(), serverName));
  HttpBody body = HttpBody::None();
  std::string transfer = head->ListValue("Transfer-Encoding");
  if (!transfer.empty()) {
    if (!IsChunked(transfer)) return Close("a request body coded other than chunked");
    body = HttpBody::Chunked();
  } else if (head->Has("Content-Length")) {
    std::optional<std::uint64_t> length = ContentLength(head->Values("Content-Length"));
    if (!length) return Close("a request whose length cannot be read");
    body = HttpBody::Length(*length);
  }
  message.request = {line->method == "HEAD", line->method == "CONNECT", head->Has("Upgrade")};
  message.switches = message.request.connect || message.request.upgrade;
  if (head->Has("Accept-Encoding")) {
    head->Set("Accept-Encoding", NarrowAcceptEncoding(head->ListValue("Accept-Encoding")));
  }
  // The whole request goes on at once, so the program is told to send its body here.
  bool expectsContinue = platform::EqualsFolded(head->ListValue("Expect"), "100-continue");
  if (expectsContinue) head->Remove("Expect");
  message.head = std::move(*head);
  bool idle = waiting_.empty() && ServerIdle();
  Offer(side, talvolibp::kObjectHttpRequest, std::move(body));
  if (expectsContinue && idle && message.inBody && message.mode == Mode::kCollect) {
    output_.ToProgram(kContinue);
  }
}

bool HttpCutter::ServerIdle() const {
  return server_.message.raw.empty() && !server_.message.inBody;
}

void HttpCutter::StartResponse(Side& side) {
  Message& message = side.message;
  std::optional<HttpHead> head = HttpHead::Parse(message.raw);
  std::optional<int> status;
  if (head) status = ResponseStatus(head->FirstLine());
  if (!status) return Close("a response head that cannot be read");
  Request request = waiting_.empty() ? Request{} : waiting_.front();
  if (*status == 101 && !request.upgrade) {
    return Close("a switch of protocol that the request did not ask for");
  }
  if (*status == 101 || (request.connect && *status / 100 == 2)) {
    Send(side, message.raw);
    return Tunnel();
  }
  if (*status / 100 == 1) {
    // An interim answer: the response proper follows.
    Send(side, message.raw);
    message = Message{};
    return;
  }
  HttpBody body = HttpBody::ToClose();
  std::string transfer = head->ListValue("Transfer-Encoding");
  if (request.head || *status == 204 || *status == 304) {
    body = HttpBody::None();
  } else if (!transfer.empty()) {
    if (IsChunked(transfer)) body = HttpBody::Chunked();
  } else if (head->Has("Content-Length")) {
    std::optional<std::uint64_t> length = ContentLength(head->Values("Content-Length"));
    if (!length) return Close("a response whose length cannot be read");
    body = HttpBody::Length(*length);
  }
  message.status = *status;
  message.head = std::move(*head);
  Offer(side, talvolibp::kObjectHttpResponse, std::move(body));
}

void HttpCutter::Offer(Side& side, int type, HttpBody body) {
  Message& message = side.message;
  const std::string_view serverName = message.otherServer ? output_.ServerName() : "";
  PFObjectPtr part = NewHttpObject(type, message.head, serverName);
  switch (HandObject(id_, part.get(), true)) {
    case HandOut::kNotTaken:
      message.mode = Mode::kForward;
      if (side.fromProgram) waiting_.push_back(message.request);
      Send(side, message.raw);
      break;
    case HandOut::kAnswered:
      message.mode = Mode::kDrop;
      break;
    case HandOut::kTaken:
    case HandOut::kWithheld: {  // only a complete object can be withheld
      message.mode = Mode::kCollect;
      message.object = NewHttpObject(type, message.head, serverName);
      talvolibp::ReserveStream(talvolibp::PFObject_getStream(message.object.get(), 2),
                               std::min<std::uint64_t>(body.LengthLeft(), kMaxRoomAhead));
      break;
    }
  }
  message.body = std::move(body);
  message.inBody = true;
  if (message.body.done()) FinishMessage(side);
}

void HttpCutter::ReadBody(Side& side, std::string_view& input) {
  Message& message = side.message;
  HttpBody::Step step = message.body.Read(input);
  std::string_view consumed = input.substr(0, step.consumed);
  input.remove_prefix(step.consumed);
  // Framing that cannot be read would leave the next message unframed.
  if (message.body.bad()) return Close("a body whose framing cannot be read");
  if (message.mode == Mode::kForward) {
    Send(side, consumed);
  } else if (message.mode == Mode::kCollect && !step.data.empty()) {
    message.collected += step.data.size();
    if (!message.share.Cover(message.collected, output_.UserBudget())) {
      return Close("the filter holds too much data already");
    }
    talvolibp::PFStream_write(talvolibp::PFObject_getStream(message.object.get(), 2), step.data);
    if (message.collected > kMaxCollected) GiveUp(side);
  }
  if (message.body.done()) FinishMessage(side);
}

void HttpCutter::FinishCollected(Side& side) {
  Message& message = side.message;
  HttpHead& head = message.head;
  talvolibp::PFStream* body = talvolibp::PFObject_getStream(message.object.get(), 2);
  bool rewritten = message.body.framing() == HttpBody::Framing::kChunked ||
                   message.body.framing() == HttpBody::Framing::kToClose;
  std::string coding = head.ListValue("Content-Encoding");
  // A range of a coded body cannot be inflated on its own.
  if (!side.fromProgram && message.status != 206 && DecodableCoding(coding)) {
    if (std::optional<std::string> decoded =
            DecodeContent(coding, talvolibp::StreamContents(body))) {
      talvolibp::PFStream_reset(body);
      talvolibp::PFStream_write(body, *decoded);
      head.Remove("Content-Encoding");
      rewritten = true;
    }
  }
  if (rewritten) {
    head.Remove("Transfer-Encoding");
    head.Set("Content-Length", std::to_string(talvolibp::PFStream_size(body)));
    talvolibp::PFStream* fields = talvolibp::PFObject_getStream(message.object.get(), 1);
    talvolibp::PFStream_reset(fields);
    talvolibp::PFStream_write(fields, head.Fields());
  }
  HandOut handOut = HandObject(id_, message.object.get(), false);
  if (handOut == HandOut::kNotTaken) Send(side, talvolibp::WireBytes(message.object.get()));
  // A request withheld never reaches the server: no response comes for it.
  if (side.fromProgram && handOut != HandOut::kWithheld) waiting_.push_back(message.request);
}

void HttpCutter::FinishMessage(Side& side) {
  Message& message = side.message;
  if (message.mode == Mode::kCollect) FinishCollected(side);
  bool switches = side.fromProgram && message.switches && message.mode != Mode::kDrop;
  if (!side.fromProgram && !waiting_.empty()) waiting_.pop_front();
  message = Message{};
  if (switches) holding_ = true;
  if (!side.fromProgram && holding_ && waiting_.empty()) Release();
}

// The answer to a CONNECT or an upgrade came without a switch: the program goes on in HTTP.
void HttpCutter::Release() {
  holding_ = false;
  std::string held = std::move(held_);
  held_.clear();
  Feed(program_, held);
}

// Too large to collect: what was collected goes on as it came, and so does the rest.
void HttpCutter::GiveUp(Side& side) {
  Message& message = side.message;
  Send(side, message.head.Text());
  std::string collected =
      talvolibp::StreamContents(talvolibp::PFObject_getStream(message.object.get(), 2));
  // The data held stands for the start of the chunk being read; the rest of it follows as it
  // comes.
  if (message.body.framing() == HttpBody::Framing::kChunked && !collected.empty()) {
    Send(side, Hex(collected.size() + message.body.LeftInChunk()) + "\r\n");
  }
  Send(side, collected);
  if (side.fromProgram) {
    waiting_.push_back(message.request);
  } else {
    talvolibp::ResponsePassedWhole(id_);
  }
  message.object.reset();
  message.share.Release();
  message.mode = Mode::kForward;
}

void HttpCutter::Tunnel() {
  tunnel_ = true;
  holding_ = false;
  if (!held_.empty()) output_.ToServer(held_);
  held_.clear();
  program_.message = Message{};
  server_.message = Message{};
}

void HttpCutter::Close(std::string_view reason) {
  if (closed_) return;
  closed_ = true;
  program_.message = Message{};
  server_.message = Message{};
  held_.clear();
  output_.Reject(reason);
}

// A side ended: a message cut off before it was judged is dropped with the connection; one
// that went on as it came has gone.
void HttpCutter::Ended(Side& side) {
  Message& message = side.message;
  if (!message.raw.empty() && !message.inBody) {
    return Close(side.fromProgram ? "the program ended inside a request head"
                                  : "the server ended inside a response head");
  }
  if (message.inBody && message.mode == Mode::kCollect) {
    return Close(side.fromProgram ? "the program ended inside a request"
                                  : "the server ended inside a response");
  }
  message = Message{};
}

void HttpCutter::ProgramEnded() {
  if (closed_ || tunnel_) return;
  Ended(program_);
}

void HttpCutter::ServerEnded() {
  if (closed_ || tunnel_) return;
  Message& message = server_.message;
  if (message.inBody && message.body.framing() == HttpBody::Framing::kToClose) {
    message.body.Closed();
    FinishMessage(server_);
  }
  Ended(server_);
  // No switch can answer them now.
  held_.clear();
  holding_ = false;
}

}  // namespace

std::unique_ptr<ConnectionCutter> MakeHttpCutter(talvolib::EndpointId id, CutterOutput& output) {
  return std::make_unique<HttpCutter>(id, output);
}

}  // namespace netfilter
