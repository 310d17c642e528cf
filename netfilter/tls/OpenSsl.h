// Sole owners of OpenSSL objects, and the text of OpenSSL's errors.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace netfilter::tls {

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using SslPtr = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;
using SslContextPtr = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, OpenSslFree<SSL_SESSION_free>>;

// Another owner of the same certificate.
inline X509Ptr SharedCopy(X509* certificate) {
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}

// The errors OpenSSL queued on this thread, oldest first, joined with "; " (the queue is
// emptied); "unknown OpenSSL error" when there are none.
std::string TakeOpenSslErrors();

}  // namespace netfilter::tls
