/*
 * Performs one blocking GET with libcurl and collects the body in memory. received is set only
 * after the transfer completes, and status then holds whatever HTTP code came back, error codes
 * included.
 */
#include "controlpanel/HttpFetch.h"

#include <curl/curl.h>

#include <memory>

namespace morvane {
namespace {

// Accepts every byte, because a return other than size*count makes libcurl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpAnswer HttpGet(const std::string& Url, std::chrono::seconds Timeout,
                   const std::string& UserAgent) {
  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return answer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, Url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(Timeout.count()));
  // Keeps libcurl from using signals for its timeout handling, so the call can run on any thread.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  if (!UserAgent.empty()) curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, UserAgent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return answer;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.received = true;
  return answer;
}

}  // namespace morvane
