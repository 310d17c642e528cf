// The HTTP client of every program: one GET over libcurl with its bounds (an overall time limit
// on the settable clock, a connect and a read time-out, a size limit, cancellation). An
// interface, so that a user can be handed another client.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace morvane {

class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpClientOptions {
  std::string UserAgent;
  // Zero: the library's own limit.
  std::chrono::milliseconds ConnectTimeout{0};
  // A transfer that receives nothing for this long fails.
  std::chrono::seconds ReadTimeout{60};
  // A transfer that has not ended this long after it began fails, however steadily it
  // receives. Counted on the settable clock, looked at about once a second.
  std::chrono::seconds TimeLimit{60};
  // Asked while the transfer runs, about once a second when nothing comes; true ends it with
  // an error. Empty: never.
  std::function<bool()> Cancelled;
  // A body longer than this fails instead of growing memory without bound.
  size_t MaxBodySize = size_t{256} << 20;
  // "https://" URLs too, and the proxy the environment names: for a program the user runs.
  // Otherwise plain "http://" only and never a proxy, as a service's downloads go.
  bool AsUserProgram = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The body of a GET. Raises EHttpError for a status other than 200 ("HTTP/1.1 404 Not
  // Found"), a refused or timed-out connection, a body cut short or too long, a transfer past
  // its time limit or cancelled. Redirects are not followed.
  virtual std::string Get(const std::string& url) = 0;
};

using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(const HttpClientOptions&)>;

std::unique_ptr<HttpClient> MakeCurlHttpClient(const HttpClientOptions& options);

// The control panel's fetch of a help page or the version file, which tells only whether a
// page came: any status, with its body, or received false for no answer at all.
struct HttpAnswer {
  bool received = false;  // false: no connection, time-out or transfer error
  long status = 0;
  std::string body;
};

// Within TimeLimit and a body of at most 16 MB; https allowed, the environment's proxy used.
HttpAnswer HttpGet(const std::string& Url, std::chrono::seconds TimeLimit,
                   const std::string& UserAgent = {});

}  // namespace morvane
