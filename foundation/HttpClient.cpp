#include "foundation/HttpClient.h"

#include <curl/curl.h>

#include <cstdint>
#include <new>
#include <string_view>

#include "foundation/zyString.h"
#include "platform/Clock.h"

namespace morvane {
namespace {

// libcurl's global set-up is not thread-safe; it is done once, before the first client.
void InitCurl() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!done) throw EHttpError("The HTTP library cannot be set up");
}

struct Transfer {
  enum class Ended { kNotYet, kTimeLimit, kCancelled };

  CURL* handle = nullptr;
  size_t maxBody = 0;
  platform::Clock::SteadyTimePoint deadline;
  const std::function<bool()>* cancelled = nullptr;
  Ended ended = Ended::kNotYet;
  std::string body;
  std::string statusLine;  // the last status line: a 100 Continue comes before the answer's
  bool tooLong = false;
  bool noRoom = false;  // the room for the body could not be had
};

// The body's room, made when its first bytes come: what the answer declares (curl refused a length
// over the limit before the body, and reads no further than the length), else the limit. A
// string that grew by doubling would hold the old and the new copy at once, near twice the
// limit; room not yet written is address space, not memory.
bool MakeRoom(Transfer& transfer, size_t needed) {
  curl_off_t declared = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  const size_t room = declared >= 0 && static_cast<uint64_t>(declared) >= needed &&
                              static_cast<uint64_t>(declared) < transfer.maxBody
                          ? static_cast<size_t>(declared)
                          : transfer.maxBody;
  try {
    transfer.body.reserve(room);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (bytes > transfer.maxBody - transfer.body.size()) {
    transfer.tooLong = true;
    return 0;  // curl stops the transfer
  }
  if (transfer.body.capacity() - transfer.body.size() < bytes &&
      !MakeRoom(transfer, transfer.body.size() + bytes)) {
    transfer.noRoom = true;
    return 0;
  }
  // Within the room: a lying length ends the transfer at what it declared.
  transfer.body.append(data, bytes);
  return bytes;
}

// libcurl calls it while the transfer runs, also while nothing comes; non-zero ends it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (*transfer.cancelled && (*transfer.cancelled)()) {
    transfer.ended = Transfer::Ended::kCancelled;
  } else if (platform::Clock::SteadyNow() >= transfer.deadline) {
    transfer.ended = Transfer::Ended::kTimeLimit;
  }
  return transfer.ended == Transfer::Ended::kNotYet ? 0 : 1;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer.statusLine = TrimText(line.substr(0, 200));
  return size * count;
}

struct Answer {
  long status = 0;
  std::string statusLine;
  std::string body;
};

// Any status with its body; raises EHttpError only when no whole answer came.
Answer Fetch(const std::string& url, const HttpClientOptions& options) {
  InitCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw EHttpError("The HTTP client cannot be made");
  Transfer transfer;
  transfer.handle = curl.get();
  transfer.maxBody = options.MaxBodySize;
  transfer.deadline = platform::Clock::SteadyNow() + options.TimeLimit;
  transfer.cancelled = &options.Cancelled;
  char error[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (options.AsUserProgram) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (!options.UserAgent.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.UserAgent.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  if (options.ConnectTimeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.ConnectTimeout.count()));
  }
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.ReadTimeout.count()));
  // A declared length over the limit is refused before the body.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBodySize));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = curl_easy_perform(handle);
  if (transfer.ended == Transfer::Ended::kCancelled) {
    throw EHttpError("The download was cancelled");
  }
  if (transfer.ended == Transfer::Ended::kTimeLimit) {
    throw EHttpError("The download did not end within " +
                     std::to_string(options.TimeLimit.count()) + " s");
  }
  if (transfer.tooLong || result == CURLE_FILESIZE_EXCEEDED) {
    throw EHttpError("The answer is longer than " + std::to_string(options.MaxBodySize) + " bytes");
  }
  if (transfer.noRoom) {
    throw EHttpError("No memory for an answer of up to " + std::to_string(options.MaxBodySize) +
                     " bytes");
  }
  if (result != CURLE_OK) {
    throw EHttpError(error[0] != '\0' ? TrimText(error) : curl_easy_strerror(result));
  }
  Answer answer;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.statusLine = std::move(transfer.statusLine);
  answer.body = std::move(transfer.body);
  return answer;
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpClientOptions& options) : options_(options) {}

  std::string Get(const std::string& url) override {
    Answer answer = Fetch(url, options_);
    if (answer.status != 200) {
      throw EHttpError(answer.statusLine.empty() ? "HTTP status " + std::to_string(answer.status)
                                                 : answer.statusLine);
    }
    return std::move(answer.body);
  }

 private:
  const HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeCurlHttpClient(const HttpClientOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

HttpAnswer HttpGet(const std::string& Url, std::chrono::seconds TimeLimit,
                   const std::string& UserAgent) {
  HttpClientOptions options;
  options.UserAgent = UserAgent;
  options.TimeLimit = TimeLimit;
  options.MaxBodySize = size_t{16} << 20;
  options.AsUserProgram = true;
  try {
    Answer answer = Fetch(Url, options);
    return {true, answer.status, std::move(answer.body)};
  } catch (const EHttpError&) {
    return {};
  }
}

}  // namespace morvane
