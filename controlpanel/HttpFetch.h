// One HTTP GET of the control panel (help pages, the version file).
#pragma once

#include <chrono>
#include <string>

namespace morvane {

struct HttpAnswer {
  bool received = false;  // false: no connection, time-out or transfer error
  long status = 0;
  std::string body;
};

// The whole transfer is bounded by Timeout.
HttpAnswer HttpGet(const std::string& Url, std::chrono::seconds Timeout,
                   const std::string& UserAgent = {});

}  // namespace morvane
