#include "netfilter/tls/LeafCertificates.h"

#include "netfilter/tls/Certificates.h"
#include "platform/Clock.h"

namespace netfilter::tls {
namespace {

// Starts an hour early, for programs whose clock is a little behind.
constexpr auto kBackdating = std::chrono::hours(1);

// The leaf as read back from its DER form: OpenSSL then keeps that form and sends it to every
// program as it is, where a leaf made in memory is encoded anew on each handshake.
X509Ptr Encoded(X509Ptr certificate, std::string& error) {
  if (!certificate) return nullptr;
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  const unsigned char* at = der;
  X509Ptr read(length > 0 ? d2i_X509(nullptr, &at, length) : nullptr);
  OPENSSL_free(der);
  if (!read) error = "cannot encode a leaf certificate: " + TakeOpenSslErrors();
  return read;
}

}  // namespace

bool LeafCertificates::Fresh(const Entry& entry, std::chrono::system_clock::time_point now) {
  return now + kRenewal < entry.notAfter;
}

LeafCertificates::LeafCertificates(const RootAuthority& root, KeyPtr key, size_t capacity)
    : root_(root), key_(std::move(key)), capacity_(capacity) {}

bool LeafCertificates::Holds(const std::string& serverName) {
  const auto now = platform::Clock::Now();
  std::lock_guard lock(mutex_);
  auto found = byName_.find(serverName);
  return found != byName_.end() && Fresh(*found->second, now);
}

X509Ptr LeafCertificates::For(const std::string& serverName, std::string& error) {
  const auto now = platform::Clock::Now();
  {
    std::lock_guard lock(mutex_);
    if (auto found = byName_.find(serverName); found != byName_.end()) {
      if (Fresh(*found->second, now)) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return SharedCopy(found->second->certificate.get());
      }
      entries_.erase(found->second);
      byName_.erase(found);
    }
  }

  // Issued outside the lock, so other names are served meanwhile.
  const CertificateFields fields{.commonName = serverName,
                                 .serverName = serverName,
                                 .notBefore = now - kBackdating,
                                 .notAfter = now + kValidity};
  X509Ptr issued = Encoded(
      IssueCertificate(fields, key_.get(), root_.certificate.get(), root_.key.get(), error), error);
  if (!issued) return nullptr;

  std::lock_guard lock(mutex_);
  // Another thread may have issued one for the name meanwhile: all callers get the same leaf.
  if (auto found = byName_.find(serverName); found != byName_.end()) {
    return SharedCopy(found->second->certificate.get());
  }
  entries_.push_front({serverName, SharedCopy(issued.get()), fields.notAfter});
  byName_.emplace(serverName, entries_.begin());
  if (entries_.size() > capacity_) {
    byName_.erase(entries_.back().name);
    entries_.pop_back();
  }
  return issued;
}

}  // namespace netfilter::tls
