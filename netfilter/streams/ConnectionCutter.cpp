/*
 * Chooses how a connection's bytes are cut, from the filters attached to it. Without an
 * object-bringing filter, everything passes straight through. Otherwise Sniffing buffers both
 * sides until one side's bytes name a protocol. It then builds that protocol's cutter, or a
 * pass-through when the protocol's filter is absent, and replays the buffered bytes into it. After
 * that, every call goes to the chosen cutter.
 */
#include "netfilter/streams/ConnectionCutter.h"

#include <algorithm>
#include <string>

#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/streams/HttpCutter.h"
#include "netfilter/streams/MailCutter.h"
#include "netfilter/streams/NewsCutter.h"
#include "netfilter/streams/ProtocolSniffer.h"

namespace netfilter {
namespace {

// The filter type that must be attached for a protocol's objects.
int FilterFor(Protocol protocol) {
  switch (protocol) {
    case Protocol::kHttp:
      return talvolibp::kFilterHttp;
    case Protocol::kSmtp:
      return talvolibp::kFilterMailSend;
    case Protocol::kPop3:
      return talvolibp::kFilterMailReceive;
    case Protocol::kNntp:
      return talvolibp::kFilterNews;
    default:
      return 0;
  }
}

bool Has(const std::vector<int>& filters, int type) {
  // Type 0, which FilterFor gives for a protocol without objects, never matches, so such a
  // protocol becomes kNone.
  return type != 0 && std::find(filters.begin(), filters.end(), type) != filters.end();
}

class PassThrough final : public ConnectionCutter {
 public:
  explicit PassThrough(CutterOutput& output) : output_(output) {}
  void FromProgram(std::string_view bytes) override { output_.ToServer(bytes); }
  void FromServer(std::string_view bytes) override { output_.ToProgram(bytes); }
  void ProgramEnded() override {}
  void ServerEnded() override {}

 private:
  CutterOutput& output_;
};

// Holds the first bytes until they tell the protocol, then hands the connection to its cutter,
// or lets it pass as it is.
class Sniffing final : public ConnectionCutter {
 public:
  Sniffing(talvolib::EndpointId id, std::vector<int> filters, CutterOutput& output)
      : id_(id), filters_(std::move(filters)), output_(output) {}

  void FromProgram(std::string_view bytes) override {
    if (cutter_) return cutter_->FromProgram(bytes);
    program_.append(bytes);
    // Only the side that just grew is sniffed. The other side's buffered bytes wait and are
    // replayed after the decision.
    Decide(SniffProgram(program_), true);
  }
  void FromServer(std::string_view bytes) override {
    if (cutter_) return cutter_->FromServer(bytes);
    server_.append(bytes);
    Decide(SniffServer(server_), false);
  }
  void ProgramEnded() override {
    // A side ending before a decision settles on a pass-through, so cutter_ is set before the end
    // is passed on.
    if (!cutter_) Decide(Protocol::kNone, true);
    cutter_->ProgramEnded();
  }
  void ServerEnded() override {
    if (!cutter_) Decide(Protocol::kNone, false);
    cutter_->ServerEnded();
  }

 private:
  void Decide(Protocol protocol, bool programFirst) {
    if (protocol == Protocol::kUndecided) return;
    // A recognised protocol whose filter is absent passes unread, such as mail sending on a
    // connection with only the HTTP filter.
    if (!Has(filters_, FilterFor(protocol))) protocol = Protocol::kNone;
    switch (protocol) {
      case Protocol::kHttp:
        cutter_ = MakeHttpCutter(id_, output_);
        break;
      case Protocol::kSmtp:
        cutter_ = MakeSmtpCutter(id_, output_);
        break;
      case Protocol::kPop3:
        cutter_ = MakePop3Cutter(id_, output_);
        break;
      case Protocol::kNntp:
        cutter_ = MakeNntpCutter(id_, output_);
        break;
      default:
        cutter_ = std::make_unique<PassThrough>(output_);
        break;
    }
    // Both buffers are emptied before replay: moved-from strings are only valid, not known to be
    // empty.
    std::string program = std::move(program_);
    std::string server = std::move(server_);
    program_.clear();
    server_.clear();
    // The side whose bytes decided, or the side that ended, is replayed first.
    if (programFirst) {
      if (!program.empty()) cutter_->FromProgram(program);
      if (!server.empty()) cutter_->FromServer(server);
    } else {
      if (!server.empty()) cutter_->FromServer(server);
      if (!program.empty()) cutter_->FromProgram(program);
    }
  }

  talvolib::EndpointId id_;
  std::vector<int> filters_;
  CutterOutput& output_;
  std::unique_ptr<ConnectionCutter> cutter_;
  std::string program_;  // held until the protocol is known
  std::string server_;
};

}  // namespace

std::unique_ptr<ConnectionCutter> MakeConnectionCutter(talvolib::EndpointId id,
                                                       const std::vector<int>& filters,
                                                       CutterOutput& output) {
  bool bringsObjects = std::any_of(filters.begin(), filters.end(), [](int type) {
    return type == talvolibp::kFilterHttp || type == talvolibp::kFilterMailSend ||
           type == talvolibp::kFilterMailReceive || type == talvolibp::kFilterNews;
  });
  // Without one of these four filters no cutter could make objects, so sniffing is skipped.
  if (!bringsObjects) return std::make_unique<PassThrough>(output);
  return std::make_unique<Sniffing>(id, filters, output);
}

}  // namespace netfilter
