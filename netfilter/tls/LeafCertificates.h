// The leaf certificates the interception shows programs: one per server name, issued by the
// root, kept in a bounded cache that forgets the least recently used name first. All leaves
// share one key made at construction. Thread-safe: any driver thread may ask.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "netfilter/tls/OpenSsl.h"
#include "netfilter/tls/RootCertificate.h"

namespace netfilter::tls {

class LeafCertificates {
 public:
  static constexpr size_t kDefaultCapacity = 4096;
  static constexpr auto kValidity = std::chrono::hours(24 * 7);
  // A cached leaf with less than this left is issued anew.
  static constexpr auto kRenewal = std::chrono::hours(24);

  // Borrows the root, which must outlive the cache. `key` is the leaves' shared key.
  LeafCertificates(const RootAuthority& root, KeyPtr key, size_t capacity = kDefaultCapacity);

  // The leaf for a (lower-case) server name; null with the reason in error.
  X509Ptr For(const std::string& serverName, std::string& error);
  // Whether For would give a leaf made before.
  bool Holds(const std::string& serverName);
  EVP_PKEY* Key() const { return key_.get(); }

 private:
  struct Entry {
    std::string name;
    X509Ptr certificate;
    std::chrono::system_clock::time_point notAfter;
  };
  // Whether the entry's leaf is still given out at now.
  static bool Fresh(const Entry& entry, std::chrono::system_clock::time_point now);

  const RootAuthority& root_;
  const KeyPtr key_;
  const size_t capacity_;

  std::mutex mutex_;          // guards the two below
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> byName_;
};

}  // namespace netfilter::tls
