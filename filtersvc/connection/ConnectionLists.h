// The per-socket lists of the DNS handlers: where each socket's queries went first, and which
// program owns each socket. Keys are the endpoint id's decimal text. Both are made when the
// filter opens and dropped after it has closed; the handlers use them from the driver's threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "netfilter/packetfilter/SocketAddress.h"
#include "platform/Guarded.h"

namespace morvane {

// The address a socket's query was first sent to.
struct ORIGINAL_CONN_INFO {
  talvolib::SocketAddress remoteAddress;
};

// One entry a key: the first address stays, so a socket that connects again or sends
// elsewhere keeps its first destination and its close leaves nothing behind. Thread-safe.
class TQueryDestinations {
 public:
  // Nothing changes when the key has an entry already.
  void Add(const std::string& key, const talvolib::SocketAddress& address);
  std::optional<talvolib::SocketAddress> First(const std::string& key) const;
  void Remove(const std::string& key);
  int Count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ORIGINAL_CONN_INFO> entries_;  // guarded by mutex_
};

// Texts "key=program path"; looked up by the part before "=". Thread-safe.
class TSocketPrograms {
 public:
  void Add(const std::string& key, const std::string& programPath);
  // The path of the first entry of the key; none when there is no entry.
  std::optional<std::string> Find(const std::string& key) const;
  // Removes the first entry of the key, when there is one.
  void Remove(const std::string& key);
  int Count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;  // guarded by mutex_
};

// Made by CreateConnectionLists and dropped by FreeConnectionLists (service thread); null while
// the filter is closed. A handler keeps the list it took for the length of its call.
extern platform::Guarded<std::shared_ptr<TQueryDestinations>> QueryDestinations;
extern platform::Guarded<std::shared_ptr<TSocketPrograms>> SocketPrograms;

// True when both lists exist afterwards.
bool CreateConnectionLists();
void FreeConnectionLists();

}  // namespace morvane
