// The system's two daily text logs: the activity log, one line per activity line of the filter
// service, and the search log, one line per search term. Activity lines are buffered and
// written in blocks, or once the oldest has waited about a second; search lines are written at
// once. Lines read "hh:nn:ss - " + the trimmed
// text, end in CR LF, and go into the file of the local date at the moment of the write.
#pragma once

#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace morvane::logsvc {

// The service's name, also the source of its event-log lines.
inline constexpr const char* kLogServiceName = "TALVOLSV";

// Today's local date as "yyyymmdd" followed by ".txt".
std::string GetLogFileName();
// Paths of today's files: ActivityLogDir, resp. SearchLogDir, + "QV" + GetLogFileName().
std::string ActivityLog();
std::string SearchLog();

// One line of the logs: the local time "hh:nn:ss", " - ", the trimmed text. A line break inside
// the text becomes a blank: an entry is one line of its file, and a text taken from a web page
// cannot forge entries with times of its own.
std::string FormatLogLine(std::string_view text);

// Safe from any thread. None of the operations reports a file error to its caller: the lines
// that cannot be written are lost (on a full disk, those past the last whole line that fitted),
// and the call returns normally. The event log hears of it: one entry when lines start being
// lost, and one with their count at the next write that loses none.
class Logger {
 public:
  // The buffer is written when it holds more lines than this.
  static constexpr size_t kBlockLimit = 10;
  // A quiet time: the buffer is written once its oldest line has waited this long.
  static constexpr std::chrono::milliseconds kMaxWait{1000};

  Logger() = default;
  // Writes the lines still buffered.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Buffers the line; writes the buffer once it holds more than kBlockLimit lines.
  void LogActivity(std::string_view text);
  // As LogActivity for each text in turn, but the blocks they fill go to the file in one write.
  void LogActivity(std::span<const std::string> texts);
  // Appends every buffered line to today's activity log in one write and empties the buffer.
  void FlushActivityLog();
  // As FlushActivityLog once the oldest buffered line has waited kMaxWait or longer, by the
  // clock's steady time; the service calls it a few times within kMaxWait.
  void FlushWaitedActivity();
  // Appends the line to today's activity log at once, past the buffer.
  void WriteActivityLog(std::string_view text);
  // Appends the line to today's search log at once; nothing for a text that is blank once
  // trimmed.
  void WriteSearchLog(std::string_view text);
  // As WriteSearchLog for each text in turn, all their lines in one write.
  void WriteSearchLog(std::span<const std::string> texts);

 private:
  template <typename Text>
  void BufferActivity(std::span<const Text> texts);
  template <typename Text>
  void WriteSearchLines(std::span<const Text> texts);
  // Adds the line to the buffer; once the buffer holds more than kBlockLimit lines, moves them
  // to `blocks` as one block.
  void BufferLocked(std::string_view time, std::string_view text, std::string& blocks);
  void FlushLocked();
  // Appends the lines to the file and keeps the count of lost lines.
  void Append(const std::string& path, std::string_view lines);

  std::mutex mutex_;
  // Formatted lines not yet written, in order of arrival, each but the last ended by CR LF;
  // guarded by mutex_, which is held across the write so that blocks reach the file in order.
  std::string buffer_;
  size_t bufferedLines_ = 0;  // guarded by mutex_
  // When the first buffered line came; guarded by mutex_, meaningful while lines are buffered.
  platform::Clock::SteadyTimePoint oldestBuffered_;

  std::mutex lossMutex_;
  // Lines lost since the last write that lost none; guarded by lossMutex_, taken by every
  // append once its write is done, so that the entries come once per run of losses.
  size_t lostLines_ = 0;
};

}  // namespace morvane::logsvc
