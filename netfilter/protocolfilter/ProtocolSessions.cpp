/*
 * Keeps, under one mutex, a map from connection id to the filter types attached to it and a queue
 * of requests still waiting for their response. Open and Close bound a connection's entry. Any
 * other call on an id that is not open does nothing, or returns false or none. AddRequest adds at
 * the back and OldestRequest reads or takes from the front, so responses pair with requests in
 * arrival order.
 */
#include "netfilter/protocolfilter/ProtocolSessions.h"

#include <algorithm>

namespace talvolibp {
namespace {

// A connection whose responses never come must not grow without bound.
constexpr std::size_t kMaxWaitingRequests = 64;

}  // namespace

void ProtocolSessions::Open(talvolib::EndpointId id) {
  std::lock_guard lock(mutex_);
  // Opening a connection that is open already keeps its filters and its waiting requests.
  sessions_.try_emplace(id);
}

void ProtocolSessions::Close(talvolib::EndpointId id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

void ProtocolSessions::Clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

bool ProtocolSessions::IsOpen(talvolib::EndpointId id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(id);
}

bool ProtocolSessions::AttachFilter(talvolib::EndpointId id, int filterType) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  std::vector<int>& filters = found->second.filters;
  // A duplicate type is refused, so each type appears once, in attach order.
  if (std::find(filters.begin(), filters.end(), filterType) != filters.end()) return false;
  filters.push_back(filterType);
  return true;
}

bool ProtocolSessions::HasFilter(talvolib::EndpointId id, int filterType) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  const std::vector<int>& filters = found->second.filters;
  return std::find(filters.begin(), filters.end(), filterType) != filters.end();
}

std::optional<std::vector<int>> ProtocolSessions::Filters(talvolib::EndpointId id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  // Returns a copy, so the caller reads it without holding the lock.
  return found->second.filters;
}

void ProtocolSessions::AddRequest(talvolib::EndpointId id, RequestSeen request) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  std::deque<RequestSeen>& requests = found->second.requests;
  // At the cap the oldest waiting request is dropped. Example: with 64 waiting, the next one
  // pushes out the first and the queue stays at 64.
  if (requests.size() == kMaxWaitingRequests) requests.pop_front();
  requests.push_back(std::move(request));
}

std::optional<RequestSeen> ProtocolSessions::OldestRequest(talvolib::EndpointId id, bool take) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second.requests.empty()) return std::nullopt;
  std::deque<RequestSeen>& requests = found->second.requests;
  // Copied before the pop, so the returned value outlives its removal from the queue.
  RequestSeen oldest = requests.front();
  if (take) requests.pop_front();
  return oldest;
}

}  // namespace talvolibp
