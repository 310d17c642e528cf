// Keys and certificates of the interception: the install's root authority and the leaves it
// issues for server names, made with OpenSSL and kept as PEM text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "netfilter/tls/OpenSsl.h"

namespace netfilter::tls {

// A new EC P-256 key; null when OpenSSL fails.
KeyPtr MakeKey();

struct CertificateFields {
  std::string commonName;
  // The name it serves: a DNS name, or an address text, which goes in as an IP address. Empty
  // for an authority.
  std::string serverName;
  bool authority = false;  // CA:TRUE with keyCertSign, else a TLS server leaf
  std::chrono::system_clock::time_point notBefore;
  std::chrono::system_clock::time_point notAfter;
};

// A certificate for the subject key, signed by the issuer (self-signed when issuer is null, with
// issuerKey then the subject's own). Null with the reason in error.
X509Ptr IssueCertificate(const CertificateFields& fields, EVP_PKEY* subjectKey, X509* issuer,
                         EVP_PKEY* issuerKey, std::string& error);

// Whether the text is an IPv4 or IPv6 address rather than a host name.
bool IsAddressText(const std::string& name);

std::string CertificatePem(X509* certificate);
std::string KeyPem(EVP_PKEY* key);
// Null when the text holds no certificate (key) in PEM form.
X509Ptr CertificateFromPem(std::string_view pem);
KeyPtr KeyFromPem(std::string_view pem);

}  // namespace netfilter::tls
