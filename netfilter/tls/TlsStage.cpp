#include "netfilter/tls/TlsStage.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace netfilter {
namespace {

// A ClientHello that has not shown itself by then is no ClientHello worth waiting for.
constexpr std::size_t kHelloLimit = 64 * 1024;
// The first byte of a TLS handshake record: what starts with it is taken for TLS.
constexpr std::uint8_t kTlsHandshakeRecord = 22;

// Most steps fill each of their parts once: then the bytes move rather than copy.
void Append(std::string& to, std::string bytes) {
  if (to.empty()) {
    to = std::move(bytes);
  } else {
    to += bytes;
  }
}

}  // namespace

TlsStage::TlsStage(TlsInterception* tls, std::string remote, std::string address)
    : tls_(tls), remote_(std::move(remote)), address_(std::move(address)) {}

TlsStage::Step TlsStage::Read(Side side, std::string_view bytes) {
  Step step;
  switch (phase_) {
    case Phase::kWaitingForHello:
      if (side == kProgram) {
        WaitForHello(bytes, step);
      } else {
        step.plain = bytes;
      }
      break;
    case Phase::kServerHandshake:
      if (side == kServer) {
        ServerHandshake(bytes, step);
        break;
      }
      hello_.append(bytes);
      if (hello_.size() > kHelloLimit) {
        step.failure =
            "HTTPS to " + serverName_ + " failed: the program sent too much during the handshake";
      }
      break;
    case Phase::kIntercepting:
      Decrypt(side, bytes, step);
      break;
    case Phase::kPassing:
      step.plain = bytes;
      break;
  }
  return step;
}

// A TLS hello is intercepted or refused; bytes that are plainly no TLS pass to the cutter,
// which refuses what it cannot frame.
void TlsStage::WaitForHello(std::string_view bytes, Step& step) {
  hello_.append(bytes);
  bool noHello = false;
  std::optional<std::string> name = ClientHelloServerName(hello_, noHello);
  if (!name) {
    if (noHello && static_cast<std::uint8_t>(hello_.front()) != kTlsHandshakeRecord) {
      phase_ = Phase::kPassing;
      step.plain = std::exchange(hello_, {});
    } else if (noHello || hello_.size() > kHelloLimit) {
      step.failure = "HTTPS to " + remote_ + " refused: a TLS hello that " +
                     (noHello ? "cannot be read" : "does not end within 64 KiB");
    }
    return;
  }
  named_ = !name->empty();
  serverName_ = named_ ? *name : address_;
  if (!tls_) {
    step.failure = "HTTPS interception is not available for " + serverName_;
    return;
  }
  serverTls_ = tls_->ConnectToServer(serverName_, remote_);
  if (!serverTls_ || serverTls_->state() == TlsSession::State::kFailed) {
    step.failure = "HTTPS to " + serverName_ + " could not begin" +
                   (serverTls_ ? ": " + serverTls_->failure() : "");
    return;
  }
  phase_ = Phase::kServerHandshake;
  step.cipher[kServer] = serverTls_->TakeCipher();
}

void TlsStage::AnswerAhead() {
  if (phase_ != Phase::kServerHandshake || std::exchange(answeredAhead_, true)) return;
  // A leaf is issued only for a server that was verified.
  if (!tls_->HasLeaf(serverName_)) return;
  std::unique_ptr<TlsSession> session = tls_->AcceptFromProgram(serverName_);
  // Tried again, and told, once the server is reached.
  if (!session || session->state() == TlsSession::State::kFailed) return;
  session->PutCipher(std::exchange(hello_, {}));
  ahead_ = std::move(session);
}

void TlsStage::ServerHandshake(std::string_view bytes, Step& step) {
  serverTls_->PutCipher(bytes);
  step.cipher[kServer] = serverTls_->TakeCipher();
  std::string failure;
  switch (serverTls_->state()) {
    case TlsSession::State::kHandshaking:
      return;
    case TlsSession::State::kFailed:
      failure = serverTls_->failure();
      break;
    case TlsSession::State::kClosed:
      failure = "the server ended the session";
      break;
    case TlsSession::State::kOpen:
      if (ahead_) {
        programTls_ = std::move(ahead_);
      } else {
        programTls_ = tls_->AcceptFromProgram(serverName_);
        if (!programTls_ || programTls_->state() == TlsSession::State::kFailed) {
          failure = "no certificate could be made";
          if (programTls_) failure += ": " + programTls_->failure();
          break;
        }
      }
      // The hello, or what followed the hello answered ahead.
      programTls_->PutCipher(std::exchange(hello_, {}));
      step.cipher[kProgram] = programTls_->TakeCipher();
      if (programTls_->state() == TlsSession::State::kFailed) failure = programTls_->failure();
      break;
  }
  if (!failure.empty()) {
    step.failure = "HTTPS to " + serverName_ + " failed: " + failure;
    return;
  }
  phase_ = Phase::kIntercepting;
  // What the server sent along with its last handshake bytes.
  Decrypt(kServer, {}, step);
}

void TlsStage::Decrypt(Side side, std::string_view bytes, Step& step) {
  TlsSession& session = *Session(side);
  session.PutCipher(bytes);
  Append(step.cipher[side], session.TakeCipher());
  Append(step.plain, session.TakePlain());
  if (session.state() == TlsSession::State::kFailed) {
    step.failure = "HTTPS with " + serverName_ + " failed: " + session.failure();
  }
  // A session we closed ourselves reads on until its peer ends the connection.
  step.ended = session.state() == TlsSession::State::kClosed && !closedByUs_[side];
}

std::string TlsStage::Ended(Side side) const {
  if (side == kServer && phase_ == Phase::kServerHandshake) {
    return "HTTPS to " + serverName_ + " failed: the server closed the connection";
  }
  return {};
}

std::string TlsStage::Seal(Side side, std::string_view plain) {
  TlsSession* session = Session(side);
  if (plain.empty() || !session) return {};
  session->PutPlain(plain);
  return session->TakeCipher();
}

std::size_t TlsStage::Unsent(Side side) const {
  const TlsSession* session = Session(side);
  return session ? session->unsent() : 0;
}

std::string TlsStage::Close(Side side) {
  TlsSession* session = Session(side);
  if (!session) return {};
  closedByUs_[side] = true;
  session->Close();
  return session->TakeCipher();
}

}  // namespace netfilter
