#include "netfilter/tls/RootCertificate.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "netfilter/tls/Certificates.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace netfilter::tls {
namespace {

using namespace std::chrono_literals;

constexpr auto kRootValidity = std::chrono::hours(24 * 365 * 10);
// Starts a day early, so a machine whose clock is a little behind takes it too.
constexpr auto kBackdating = 24h;
// A PEM certificate or key is a few KiB; anything far larger is no file of ours.
constexpr std::streamsize kPemFileLimit = 64 * 1024;

bool ReadPemFile(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  text.assign(static_cast<size_t>(kPemFileLimit) + 1, '\0');
  in.read(text.data(), kPemFileLimit + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad() || in.gcount() > kPemFileLimit) {
    error = path.string() + " is no PEM file of the root";
    return false;
  }
  return true;
}

std::string CommonName(X509* certificate) {
  X509_NAME* name = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

bool MakeRoot(const std::filesystem::path& folder, const std::string& subject, RootAuthority& root,
              std::string& error) {
  root.key = MakeKey();
  if (!root.key) {
    error = "cannot make the root key: " + TakeOpenSslErrors();
    return false;
  }
  const auto now = platform::Clock::Now();
  root.certificate = IssueCertificate({.commonName = subject,
                                       .serverName = {},
                                       .authority = true,
                                       .notBefore = now - kBackdating,
                                       .notAfter = now + kRootValidity},
                                      root.key.get(), nullptr, root.key.get(), error);
  if (!root.certificate) return false;
  // The key first: a certificate on disk means its key is there.
  const std::filesystem::path keyFile = RootKeyFile(folder);
  const std::filesystem::path certificateFile = RootCertificateFile(folder);
  if (const int code = platform::ReplaceFileContents(keyFile, KeyPem(root.key.get()), 0600)) {
    error = "cannot write " + keyFile.string() + ": " + std::strerror(code);
    return false;
  }
  if (const int code = platform::ReplaceFileContents(
          certificateFile, CertificatePem(root.certificate.get()), 0644)) {
    error = "cannot write " + certificateFile.string() + ": " + std::strerror(code);
    return false;
  }
  return true;
}

bool LoadRoot(const std::filesystem::path& folder, const std::string& subject, RootAuthority& root,
              std::string& error) {
  const std::filesystem::path certificateFile = RootCertificateFile(folder);
  const std::filesystem::path keyFile = RootKeyFile(folder);
  std::string pem;
  if (!ReadPemFile(certificateFile, pem, error)) return false;
  root.certificate = CertificateFromPem(pem);
  if (!root.certificate) {
    error = certificateFile.string() + " holds no certificate";
    return false;
  }
  if (!ReadPemFile(keyFile, pem, error)) {
    error = "the root certificate has no key: " + error;
    return false;
  }
  root.key = KeyFromPem(pem);
  if (!root.key) {
    error = keyFile.string() + " holds no private key";
    return false;
  }
  if (X509_check_private_key(root.certificate.get(), root.key.get()) != 1) {
    error = keyFile.string() + " is not the key of " + certificateFile.string();
    return false;
  }
  if (X509_check_ca(root.certificate.get()) < 1) {
    error = certificateFile.string() + " is no authority's certificate";
    return false;
  }
  if (const std::string name = CommonName(root.certificate.get()); name != subject) {
    error =
        certificateFile.string() + " is the root of \"" + name + "\", not of \"" + subject + "\"";
    return false;
  }
  time_t now = std::chrono::system_clock::to_time_t(platform::Clock::Now());
  if (X509_cmp_time(X509_get0_notAfter(root.certificate.get()), &now) <= 0 ||
      X509_cmp_time(X509_get0_notBefore(root.certificate.get()), &now) > 0) {
    error = certificateFile.string() + " is not valid now";
    return false;
  }
  ERR_clear_error();
  return true;
}

}  // namespace

std::filesystem::path RootCertificateFile(const std::filesystem::path& folder) {
  return folder / "root-ca.crt";
}

std::filesystem::path RootKeyFile(const std::filesystem::path& folder) {
  return folder / "root-ca.key";
}

bool LoadOrMakeRoot(const std::filesystem::path& folder, const std::string& subject,
                    RootAuthority& root, std::string& error) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) {
    error = "cannot make " + folder.string() + ": " + code.message();
    return false;
  }
  const bool made = std::filesystem::exists(RootCertificateFile(folder), code);
  if (code) {
    error = "cannot look at " + RootCertificateFile(folder).string() + ": " + code.message();
    return false;
  }
  if (!made) return MakeRoot(folder, subject, root, error);
  return LoadRoot(folder, subject, root, error);
}

}  // namespace netfilter::tls
