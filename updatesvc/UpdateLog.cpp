/*
 * Writes the update pass's log lines and deletes old log files. LogSysComment picks the day's file
 * from the product flags and appends one stamped line. Cleanup walks a folder and unlinks the
 * plain files older than the given age. Both functions catch their own errors and only note them.
 */
#include "updatesvc/UpdateLog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include "foundation/DateTimeText.h"
#include "foundation/LogFileAppend.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"
#include "platform/IgnoredError.h"

namespace morvane::updatesvc {

void LogSysComment(std::string_view text, const std::string& productTag) {
  try {
    const platform::Clock::TimePoint now = platform::Clock::Now();
    // The day's file name is the product's tag followed by the eight-digit day and ".txt", for
    // example "QV" + day + ".txt".
    const std::string day = FormatLogStamp("yyyymmdd", now) + ".txt";
    const std::string file =
        QXPresent ? QXUpdateLogDir.Get() + day : UpdateLogDir.Get() + productTag + day;
    // Lines end in CR LF whatever the platform.
    AppendToLogFile(file, DateTimeToStr(now) + " - " + TrimText(JoinLines(text)) + "\r\n");
  } catch (const std::exception&) {
    platform::NoteIgnoredError("writing the update log");
  }
}

void Cleanup(const std::string& folder, int32_t days) {
  // An empty result means the day count is outside 1 to 36500, and nothing is deleted.
  const std::optional<int32_t> checked = InRange("Clean-up days", days, kCleanupDays);
  if (!checked) return;
  try {
    struct CloseDir {
      void operator()(DIR* listing) const { closedir(listing); }
    };
    const std::unique_ptr<DIR, CloseDir> listing(opendir(folder.c_str()));
    // A folder that cannot be opened is left alone.
    if (!listing) return;
    // Example: 180 days removes files last written 180 or more days before now.
    const auto oldest = platform::Clock::Now() - std::chrono::days(*checked);
    // "." and ".." are listed too; they are folders, so the S_ISDIR test skips them.
    while (const dirent* entry = readdir(listing.get())) {
      const std::string path = folder + entry->d_name;
      struct stat info {};
      // lstat reads a link's own times, so unlink removes only the link.
      if (lstat(path.c_str(), &info) != 0) return;
      const auto written = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(info.st_mtim.tv_sec) +
              std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
      // A sub-folder is no file: unlink leaves it, as the delete of a file would.
      if (written <= oldest && !S_ISDIR(info.st_mode)) unlink(path.c_str());
    }
  } catch (const std::exception&) {
    platform::NoteIgnoredError("clearing old update logs");
  }
}

}  // namespace morvane::updatesvc
