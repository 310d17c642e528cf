/*
 * Builds and writes the log lines. Each line's time and each file's date come from a per-thread
 * cache of the current second, and each text is trimmed, passing through JoinLines when it holds
 * control characters. Activity lines collect in buffer_ under mutex_ and reach the file in blocks
 * of eleven, on a flush, or once the oldest has waited kMaxWait; search lines and WriteActivityLog
 * lines go straight to their file. Every write goes through Append, which keeps the lost-line
 * count under its own mutex and reports each run of losses.
 */
#include "logsvc/Logger.h"

#include <algorithm>
#include <exception>

#include "foundation/LogFileAppend.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/IgnoredError.h"

namespace morvane::logsvc {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A second of the clock as the lines and the files' names show it. Local time and its
// formatting cost more than the rest of a line, so each thread formats a second only once.
struct LocalSecond {
  // The minimum time point never equals a real second, so a thread's first call always formats.
  std::chrono::sys_seconds second = std::chrono::sys_seconds::min();
  std::string time;  // "hh:nn:ss"
  std::string date;  // "yyyymmdd"
};

const LocalSecond& LocalSecondOf(platform::Clock::TimePoint now) {
  thread_local LocalSecond cached;
  const std::chrono::sys_seconds second = std::chrono::floor<std::chrono::seconds>(now);
  if (second != cached.second) {
    cached.time = FormatLogStamp("hh:nn:ss", second);
    cached.date = FormatLogStamp("yyyymmdd", second);
    cached.second = second;
  }
  return cached;
}

std::string LogFileName(const LocalSecond& now) {
  return now.date + ".txt";
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < ' ' || c == '\x7f';
}

void AppendLogLine(std::string& out, std::string_view time, std::string_view text) {
  out += time;
  out += " - ";
  // Most texts hold no control character, and for them joining the lines changes nothing.
  if (std::none_of(text.begin(), text.end(), IsControl)) {
    out += TrimView(text);
  } else {
    out += TrimView(JoinLines(text));
  }
}

}  // namespace

std::string GetLogFileName() {
  return LogFileName(LocalSecondOf(platform::Clock::Now()));
}

std::string ActivityLog() {
  return ActivityLogDir.Get() + "QV" + GetLogFileName();
}

std::string SearchLog() {
  return SearchLogDir.Get() + "QV" + GetLogFileName();
}

std::string FormatLogLine(std::string_view text) {
  std::string line;
  AppendLogLine(line, LocalSecondOf(platform::Clock::Now()).time, text);
  return line;
}

Logger::~Logger() {
  try {
    FlushActivityLog();
  } catch (const std::exception&) {
    platform::NoteIgnoredError("the last activity flush");
  }
}

void Logger::LogActivity(std::string_view text) {
  BufferActivity(std::span<const std::string_view>(&text, 1));
}

void Logger::LogActivity(std::span<const std::string> texts) {
  BufferActivity(texts);
}

template <typename Text>
void Logger::BufferActivity(std::span<const Text> texts) {
  try {
    std::lock_guard lock(mutex_);
    // The time is taken once for the whole batch, inside the lock, so all its lines show the same
    // second.
    const std::string time = LocalSecondOf(platform::Clock::Now()).time;
    std::string blocks;
    for (const Text& text : texts) BufferLocked(time, text, blocks);
    // The date is the write's, not the lines': a block written after midnight goes into the
    // new day's file with the times the lines were taken at.
    if (!blocks.empty()) Append(ActivityLog(), blocks);
  } catch (const std::exception&) {
    platform::NoteIgnoredError("writing the activity log");
  }
}

void Logger::BufferLocked(std::string_view time, std::string_view text, std::string& blocks) {
  // Inside the buffer, CR LF separates lines rather than ending them. The first line of an empty
  // buffer starts the kMaxWait clock instead.
  if (bufferedLines_ > 0) {
    buffer_ += kLineEnd;
  } else {
    oldestBuffered_ = platform::Clock::SteadyNow();
  }
  AppendLogLine(buffer_, time, text);
  // The eleventh line moves the whole buffer out, trimmed and ended by CR LF, as one block for the
  // caller to write.
  if (++bufferedLines_ <= kBlockLimit) return;
  blocks += TrimView(buffer_);
  blocks += kLineEnd;
  buffer_.clear();
  bufferedLines_ = 0;
}

void Logger::FlushActivityLog() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void Logger::FlushWaitedActivity() {
  try {
    std::lock_guard lock(mutex_);
    // oldestBuffered_ is read only while lines are buffered, when it holds the first line's
    // arrival.
    if (bufferedLines_ > 0 && platform::Clock::SteadyNow() - oldestBuffered_ >= kMaxWait) {
      FlushLocked();
    }
  } catch (const std::exception&) {
    platform::NoteIgnoredError("writing the waiting activity lines");
  }
}

void Logger::FlushLocked() {
  // An empty buffer writes nothing, so the destructor and repeated flushes add no blank lines.
  if (bufferedLines_ == 0) return;
  Append(ActivityLog(), TrimText(buffer_) + std::string(kLineEnd));
  buffer_.clear();
  bufferedLines_ = 0;
}

void Logger::WriteActivityLog(std::string_view text) {
  std::lock_guard lock(mutex_);
  // This line bypasses the buffer, so it reaches the file ahead of activity lines buffered
  // earlier.
  Append(ActivityLog(), FormatLogLine(text) + std::string(kLineEnd));
}

void Logger::WriteSearchLog(std::string_view text) {
  WriteSearchLines(std::span<const std::string_view>(&text, 1));
}

void Logger::WriteSearchLog(std::span<const std::string> texts) {
  WriteSearchLines(texts);
}

template <typename Text>
void Logger::WriteSearchLines(std::span<const Text> texts) {
  // No mutex_ here: search writes never wait on the activity buffer.
  const std::string time = LocalSecondOf(platform::Clock::Now()).time;
  std::string lines;
  for (const Text& text : texts) {
    if (IsEmptyStr(text)) continue;
    AppendLogLine(lines, time, text);
    lines += kLineEnd;
  }
  if (!lines.empty()) Append(SearchLog(), lines);
}

void Logger::Append(const std::string& path, std::string_view lines) {
  // The write happens before lossMutex_ is taken; that mutex guards only the counting.
  const Appended appended = AppendToLogFile(path, lines);
  std::lock_guard lock(lossMutex_);
  if (!appended) {
    // The warning goes out only for the first failing write of a run. Later failures only add
    // their lost lines.
    if (lostLines_ == 0) {
      platform::ReportEvent(kLogServiceName, platform::EventType::Warning,
                            "Log lines are being lost: cannot write " + path + ".");
    }
    lostLines_ += appended.lostLines;
  } else if (lostLines_ > 0) {
    platform::ReportEvent(kLogServiceName, platform::EventType::Information,
                          "Log lines are written again; " + std::to_string(lostLines_) +
                              " log lines were lost.");
    lostLines_ = 0;
  }
}

}  // namespace morvane::logsvc
