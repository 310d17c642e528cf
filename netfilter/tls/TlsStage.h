// The HTTPS stage of a filtered connection, bytes in and bytes out: it waits for the program's
// TLS hello, handshakes with the server the hello names, then shows the program a leaf for the
// same name and turns each side's records into plain bytes for the cutter, and the cutter's
// answers into records. It reads and writes no socket: the relay hands it what a side sent and
// writes what a step gives. Bytes that are plainly no TLS pass on as they are.
// Not thread-safe: one thread at a time (the relay's lock guards it).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "netfilter/tls/TlsInterception.h"

namespace netfilter {

class TlsStage {
 public:
  enum Side { kProgram = 0, kServer = 1 };

  // What a call gives, to be carried out in this order: records to write to each side, plain
  // bytes for the cutter from the side that was read, then the end of the connection or of the
  // side that was read.
  struct Step {
    std::array<std::string, 2> cipher;  // by side
    std::string plain;
    std::string failure;  // not empty: the connection ends; why
    bool ended = false;   // the side's peer closed its session
  };

  // tls: null when interception is not available, and every hello is refused. remote: the
  // destination (address and port) as the log names it until a hello names it, and as
  // sessions with the server are resumed by; address: the name of a hello that carries none.
  TlsStage(TlsInterception* tls, std::string remote, std::string address);

  // Bytes read from a side.
  Step Read(Side side, std::string_view bytes);
  // The side sent its last byte; a failure when the connection cannot go on without it.
  std::string Ended(Side side) const;

  // Plain bytes for the side are sealed by its session, once it has one; before that they go
  // out as they are.
  bool Seals(Side side) const { return Session(side) != nullptr; }
  // The records carrying plain; held by the session until its handshake is done.
  std::string Seal(Side side, std::string_view plain);
  // Plain bytes held so.
  std::size_t Unsent(Side side) const;
  // Ends the side's session (its close_notify, to write); nothing without one. The session
  // then reads on until its peer ends the connection.
  std::string Close(Side side);

  // Answers the program's hello while the server answers, when the name's leaf is at hand;
  // the answer is held until the server is verified. Called once the records of a step are
  // written, so that it holds none of them up.
  void AnswerAhead();

  // The server name the program's hello gave, which the server was verified by; empty before
  // the hello and for a hello without one.
  std::string_view HelloServerName() const {
    return named_ ? std::string_view(serverName_) : std::string_view();
  }

  // The program's first bytes were no TLS: the stage has nothing more to do.
  bool Passing() const { return phase_ == Phase::kPassing; }

 private:
  enum class Phase { kWaitingForHello, kServerHandshake, kIntercepting, kPassing };

  TlsSession* Session(Side side) const {
    return (side == kProgram ? programTls_ : serverTls_).get();
  }
  void WaitForHello(std::string_view bytes, Step& step);
  void ServerHandshake(std::string_view bytes, Step& step);
  void Decrypt(Side side, std::string_view bytes, Step& step);

  TlsInterception* const tls_;
  const std::string remote_;
  const std::string address_;
  Phase phase_ = Phase::kWaitingForHello;
  // The program's hello and what followed it, until the program's session takes them.
  std::string hello_;
  std::string serverName_;
  bool named_ = false;  // serverName_ is the hello's, not the address
  std::unique_ptr<TlsSession> programTls_, serverTls_;
  // The program's session begun by AnswerAhead; what it gives is taken once the server is
  // verified, and it becomes programTls_ then.
  std::unique_ptr<TlsSession> ahead_;
  bool answeredAhead_ = false;
  std::array<bool, 2> closedByUs_{};  // by side
};

}  // namespace netfilter
