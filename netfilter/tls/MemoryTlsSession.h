// A TLS session over two memory buffers: one that the driver fills with the bytes read from the
// socket, one it empties onto the socket. One thread at a time may use a session.
#pragma once

#include <string>
#include <string_view>

#include "netfilter/tls/OpenSsl.h"
#include "netfilter/tls/TlsInterception.h"

namespace netfilter::tls {

class MemoryTlsSession final : public TlsSession {
 public:
  // `ssl` set up for its side (connect or accept state), without BIOs; `peer` names the other
  // end in failure texts. Starts the handshake at once: a client's hello waits in TakeCipher.
  MemoryTlsSession(SslPtr ssl, std::string peer);
  // A session that failed before it began.
  explicit MemoryTlsSession(std::string failure);

  void PutCipher(std::string_view bytes) override;
  std::string TakeCipher() override;
  void PutPlain(std::string_view bytes) override;
  std::size_t unsent() const override { return unsent_.size(); }
  std::string TakePlain() override;
  void Close() override;
  State state() const override { return state_; }
  const std::string& failure() const override { return failure_; }

 private:
  // Moves the session on as far as the buffered bytes allow.
  void Advance();
  // Seals the plain bytes held, as far as the session lets.
  void Write();
  void Fail(int sslError);

  SslPtr ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  std::string peer_;
  State state_ = State::kHandshaking;
  std::string failure_;
  std::string unsent_;  // plain bytes waiting for the handshake
  std::string received_;
};

}  // namespace netfilter::tls
