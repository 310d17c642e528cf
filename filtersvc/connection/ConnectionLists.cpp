/*
 * Keeps two per-socket tables, each under its own mutex and reached through a shared pointer.
 * CreateConnectionLists installs the pointers and FreeConnectionLists clears them. One table maps
 * a key to the first address given for it. The other holds "key=path" texts that are searched in
 * insertion order.
 */
#include "filtersvc/connection/ConnectionLists.h"

#include <algorithm>
#include <new>

namespace morvane {

platform::Guarded<std::shared_ptr<TQueryDestinations>> QueryDestinations;
platform::Guarded<std::shared_ptr<TSocketPrograms>> SocketPrograms;

void TQueryDestinations::Add(const std::string& key, const talvolib::SocketAddress& address) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched, so a second Add for the same key keeps the
  // first address.
  entries_.try_emplace(key, ORIGINAL_CONN_INFO{address});
}

std::optional<talvolib::SocketAddress> TQueryDestinations::First(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second.remoteAddress;
}

void TQueryDestinations::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

int TQueryDestinations::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

namespace {

// Matches "12=/bin/x" for key "12" but not for key "1", because the next character is '2' rather
// than '='.
bool HasKey(const std::string& entry, const std::string& key) {
  return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
         entry[key.size()] == '=';
}

}  // namespace

void TSocketPrograms::Add(const std::string& key, const std::string& programPath) {
  std::lock_guard lock(mutex_);
  // Appends even when the key is already present; Find then returns the earliest entry, and each
  // Remove drops only one.
  entries_.push_back(key + "=" + programPath);
}

std::optional<std::string> TSocketPrograms::Find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const std::string& entry : entries_) {
    if (HasKey(entry, key)) return entry.substr(key.size() + 1);
  }
  return std::nullopt;
}

void TSocketPrograms::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const std::string& entry) { return HasKey(entry, key); });
  if (found != entries_.end()) entries_.erase(found);
}

int TSocketPrograms::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

bool CreateConnectionLists() {
  try {
    // Returns false when making either list throws bad_alloc.
    QueryDestinations.Set(std::make_shared<TQueryDestinations>());
    SocketPrograms.Set(std::make_shared<TSocketPrograms>());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void FreeConnectionLists() {
  QueryDestinations.Set(nullptr);
  SocketPrograms.Set(nullptr);
}

}  // namespace morvane
