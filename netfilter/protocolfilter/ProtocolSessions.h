// What the protocol-filter library keeps per filtered connection: the protocol filters attached
// to it in order, and the requests still waiting for their response. Any thread.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace talvolibp {

struct RequestSeen {
  std::string host;
  std::string requestLine;
};

class ProtocolSessions {
 public:
  void Open(talvolib::EndpointId id);
  void Close(talvolib::EndpointId id);
  void Clear();
  bool IsOpen(talvolib::EndpointId id) const;

  // False for a connection that is not open or has the filter already.
  bool AttachFilter(talvolib::EndpointId id, int filterType);
  bool HasFilter(talvolib::EndpointId id, int filterType) const;
  // None for a connection that is not open.
  std::optional<std::vector<int>> Filters(talvolib::EndpointId id) const;

  // Responses come in the order of their requests.
  void AddRequest(talvolib::EndpointId id, RequestSeen request);
  // The oldest request waiting; taken off the queue when asked to.
  std::optional<RequestSeen> OldestRequest(talvolib::EndpointId id, bool take);

 private:
  struct Session {
    std::vector<int> filters;
    std::deque<RequestSeen> requests;
  };

  mutable std::mutex mutex_;
  std::map<talvolib::EndpointId, Session> sessions_;  // guarded by mutex_
};

}  // namespace talvolibp
