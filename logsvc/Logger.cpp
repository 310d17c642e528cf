#include "logsvc/Logger.h"

#include <exception>

#include "foundation/LogFileAppend.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"

namespace morvane::logsvc {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string GetLogFileName() {
  return FormatLogStamp("yyyymmdd", platform::Clock::Now()) + ".txt";
}

std::string ActivityLog() {
  return ActivityLogDir.Get() + "QV" + GetLogFileName();
}

std::string SearchLog() {
  return SearchLogDir.Get() + "QV" + GetLogFileName();
}

std::string FormatLogLine(std::string_view text) {
  return FormatLogStamp("hh:nn:ss", platform::Clock::Now()) + " - " + TrimText(JoinLines(text));
}

Logger::~Logger() {
  try {
    FlushActivityLog();
  } catch (const std::exception&) {
  }
}

void Logger::LogActivity(std::string_view text) {
  try {
    std::lock_guard lock(mutex_);
    buffer_.push_back(FormatLogLine(text));
    if (buffer_.size() > kBlockLimit) FlushLocked();
  } catch (const std::exception&) {
  }
}

void Logger::FlushActivityLog() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void Logger::FlushLocked() {
  if (buffer_.empty()) return;
  std::string block;
  for (const std::string& line : buffer_) {
    if (!block.empty()) block += kLineEnd;
    block += line;
  }
  // The date is the write's, not the lines': a block written after midnight goes into the new
  // day's file with the times the lines were taken at.
  AppendToLogFile(ActivityLog(), TrimText(block) + std::string(kLineEnd));
  buffer_.clear();
}

void Logger::WriteActivityLog(std::string_view text) {
  std::lock_guard lock(mutex_);
  AppendToLogFile(ActivityLog(), FormatLogLine(text) + std::string(kLineEnd));
}

void Logger::WriteSearchLog(std::string_view text) {
  if (IsEmptyStr(text)) return;
  AppendToLogFile(SearchLog(), FormatLogLine(text) + std::string(kLineEnd));
}

}  // namespace morvane::logsvc
