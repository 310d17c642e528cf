// The update pass's HTTP client: one GET that yields the whole body of a 200 answer, or an
// error with a message for anything else. An interface, so that the pass can be handed
// another client; the one the service uses is libcurl's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace morvane::updatesvc {

class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longer than the largest list takes over a slow line, short enough that a server which trickles
// forever cannot hold up every later pass.
inline constexpr std::chrono::minutes kDownloadTimeLimit{15};

struct HttpClientOptions {
  std::string UserAgent;
  // Zero: the library's own limit.
  std::chrono::milliseconds ConnectTimeout{0};
  // A transfer that receives nothing for this long fails.
  std::chrono::seconds ReadTimeout{60};
  // A transfer that has not ended this long after it began fails, however steadily it
  // receives. Counted on the settable clock.
  std::chrono::seconds TimeLimit = kDownloadTimeLimit;
  // Asked while the transfer runs, about once a second when nothing comes; true ends it with
  // an error. Empty: never.
  std::function<bool()> Cancelled;
  // A body longer than this fails instead of growing memory without bound; the longest list
  // the maker serves is a few tens of megabytes.
  size_t MaxBodySize = size_t{256} << 20;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The body of a plain GET of an "http://" URL. Raises EHttpError for a status other than
  // 200 ("HTTP/1.1 404 Not Found"), a refused or timed-out connection, a body cut short or too
  // long, a transfer past its time limit or cancelled. Redirects are not followed; no proxy is
  // used.
  virtual std::string Get(const std::string& url) = 0;
};

using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(const HttpClientOptions&)>;

std::unique_ptr<HttpClient> MakeCurlHttpClient(const HttpClientOptions& options);

}  // namespace morvane::updatesvc
