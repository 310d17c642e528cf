#include "netfilter/tls/MemoryTlsSession.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace netfilter::tls {
namespace {

constexpr int kReadChunk = 16 * 1024;

}  // namespace

MemoryTlsSession::MemoryTlsSession(SslPtr ssl, std::string peer)
    : ssl_(std::move(ssl)), peer_(std::move(peer)) {
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (in_ == nullptr || out_ == nullptr) {
    BIO_free(in_);
    BIO_free(out_);
    state_ = State::kFailed;
    failure_ = "cannot make the buffers of a TLS session with " + peer_;
    return;
  }
  // An empty input buffer means "more to come", not the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_.get(), in_, out_);
  Advance();
}

MemoryTlsSession::MemoryTlsSession(std::string failure)
    : state_(State::kFailed), failure_(std::move(failure)) {}

void MemoryTlsSession::PutCipher(std::string_view bytes) {
  if (state_ != State::kHandshaking && state_ != State::kOpen) return;
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
    const int written = BIO_write(in_, bytes.data(), chunk);
    if (written <= 0) {
      state_ = State::kFailed;
      failure_ = "cannot buffer the bytes of the TLS session with " + peer_;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  Advance();
}

std::string MemoryTlsSession::TakeCipher() {
  if (out_ == nullptr) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(out_, &data);
  std::string bytes(data, static_cast<size_t>(size));
  (void)BIO_reset(out_);
  return bytes;
}

void MemoryTlsSession::PutPlain(std::string_view bytes) {
  if (state_ != State::kHandshaking && state_ != State::kOpen) return;
  unsent_.append(bytes);
  // Writing is all there is to do: what the peer sent was read as it came.
  if (state_ == State::kOpen) {
    ERR_clear_error();
    Write();
  }
}

std::string MemoryTlsSession::TakePlain() {
  return std::exchange(received_, {});
}

void MemoryTlsSession::Close() {
  if (state_ == State::kOpen || state_ == State::kClosed) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
  if (state_ != State::kFailed) state_ = State::kClosed;
}

void MemoryTlsSession::Advance() {
  ERR_clear_error();
  if (state_ == State::kHandshaking) {
    const int result = SSL_do_handshake(ssl_.get());
    if (result != 1) {
      const int error = SSL_get_error(ssl_.get(), result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) Fail(error);
      return;
    }
    state_ = State::kOpen;
  }
  if (state_ != State::kOpen) return;
  Write();
  if (state_ != State::kOpen) return;

  for (;;) {
    char buffer[kReadChunk];
    size_t read = 0;
    if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &read) == 1) {
      received_.append(buffer, read);
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), 0);
    if (error == SSL_ERROR_ZERO_RETURN) {
      state_ = State::kClosed;
    } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      Fail(error);
    }
    return;
  }
}

void MemoryTlsSession::Write() {
  while (!unsent_.empty()) {
    size_t written = 0;
    if (SSL_write_ex(ssl_.get(), unsent_.data(), unsent_.size(), &written) != 1) {
      const int error = SSL_get_error(ssl_.get(), 0);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) Fail(error);
      return;
    }
    unsent_.erase(0, written);
  }
}

void MemoryTlsSession::Fail(int sslError) {
  state_ = State::kFailed;
  const long verified = SSL_get_verify_result(ssl_.get());
  if (verified == X509_V_ERR_APPLICATION_VERIFICATION) {
    failure_ = "the certificate of " + peer_ + " is issued by this install's own root";
  } else if (verified != X509_V_OK) {
    failure_ = "the certificate of " + peer_ +
               " failed verification: " + X509_verify_cert_error_string(verified);
  } else if (sslError == SSL_ERROR_SSL) {
    failure_ = "TLS with " + peer_ + " failed: " + TakeOpenSslErrors();
  } else {
    failure_ = "TLS with " + peer_ + " failed (error " + std::to_string(sslError) + ")";
  }
  ERR_clear_error();
}

}  // namespace netfilter::tls
