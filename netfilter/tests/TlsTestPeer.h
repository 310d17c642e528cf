// A plain OpenSSL end for tests of the interception's sessions: a client or server over memory
// buffers, pumped against a TlsSession with no socket in between.
#pragma once

#include <openssl/ssl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "netfilter/tls/OpenSsl.h"
#include "netfilter/tls/TlsInterception.h"

namespace netfilter::testing {

class TlsTestPeer {
 public:
  explicit TlsTestPeer(SSL_CTX* context) : ssl_(SSL_new(context)) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_.get(), in_, out_);
  }

  SSL* ssl() const { return ssl_.get(); }

  void Put(std::string_view bytes) { BIO_write(in_, bytes.data(), static_cast<int>(bytes.size())); }
  std::string Take() {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out_, &data);
    std::string bytes(data, static_cast<size_t>(size));
    (void)BIO_reset(out_);
    return bytes;
  }
  // Handshakes, then reads what arrived; the last SSL error is kept.
  void Step() {
    if (!SSL_is_init_finished(ssl_.get())) {
      const int result = SSL_do_handshake(ssl_.get());
      if (result != 1) {
        lastError = SSL_get_error(ssl_.get(), result);
        return;
      }
    }
    char buffer[4096];
    size_t read = 0;
    while (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &read) == 1)
      received.append(buffer, read);
    lastError = SSL_get_error(ssl_.get(), 0);
  }
  void Write(std::string_view plain) {
    size_t written = 0;
    SSL_write_ex(ssl_.get(), plain.data(), plain.size(), &written);
  }
  bool Open() const { return SSL_is_init_finished(ssl_.get()); }
  std::string Alpn() const {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_.get(), &protocol, &length);
    return std::string(reinterpret_cast<const char*>(protocol), length);
  }

  std::string received;
  int lastError = SSL_ERROR_NONE;

 private:
  tls::SslPtr ssl_;
  BIO* in_;
  BIO* out_;
};

// Moves bytes both ways until neither end has any to give.
inline void Pump(TlsSession& session, TlsTestPeer& peer) {
  for (int round = 0; round < 50; ++round) {
    peer.Step();
    const std::string toSession = peer.Take();
    const std::string toPeer = session.TakeCipher();
    if (toSession.empty() && toPeer.empty()) return;
    if (!toSession.empty()) session.PutCipher(toSession);
    if (!toPeer.empty()) peer.Put(toPeer);
  }
}

// Sets an environment variable for the lifetime of the object and puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace netfilter::testing
