// Appending to the text files that several programs write: the daily activity log, the debug
// log, the ad-blocker log. While a writer appends it holds an exclusive advisory lock (flock)
// on the file, so a block of lines from one program never interleaves with another's; every
// writer of these files appends through here.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// How long a writer waits for a file that another writer holds: tries x pause.
struct AppendRetry {
  int tries;
  std::chrono::milliseconds pause;
};
inline constexpr AppendRetry kLogAppendRetry{100, std::chrono::milliseconds(10)};

// What an append lost: the lines of the data that are not in the file.
struct Appended {
  size_t lostLines = 0;
  explicit operator bool() const { return lostLines == 0; }
};

// Appends data to path, creating the file when it is missing; the file is readable by its
// owner only, one made before as well. A file held by another writer,
// or that cannot be opened for a passing reason (such as too many open files), is tried again
// within the bound; once the bound is reached the data is appended without the lock rather than
// lost (appends of whole lines do not tear). Every line of data is lost when the folder is
// missing, the file cannot be opened or nothing can be written. A write that fails part way (a
// full disk) is cut back under the lock to the last whole line it wrote, so the file holds
// whole lines only; the lines past it are lost.
Appended AppendToLogFile(const std::string& path, std::string_view data,
                         const AppendRetry& retry = kLogAppendRetry);

}  // namespace morvane
