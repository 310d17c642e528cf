#include "foundation/QXLogger.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "foundation/LogFileAppend.h"
#include "foundation/LogText.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace morvane {
namespace {

constexpr size_t kLinesPerFlush = 10;
// While the file cannot be written, the oldest lines give way beyond this many, so a long
// failure costs lines rather than all of the program's memory.
constexpr size_t kMaxWaitingLines = 10000;

struct WaitingLines {
  std::mutex mutex;
  std::deque<std::string> lines;  // guarded by mutex; held across a flush, so flushes queue
};

WaitingLines& Waiting() {
  static WaitingLines waiting;
  return waiting;
}

// Caller holds the mutex.
void FlushLocked(std::deque<std::string>& lines) {
  if (lines.empty()) return;
  std::string folder = GetQXLogDir();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;  // lines wait for a later try
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  text = TrimText(text) + "\r\n";
  std::string file = folder + QXLogFileName();
  if (!AppendToLogFile(file, text)) throw EInOutError("Cannot write " + file);
  lines.clear();
}

void FlushAtExit() {
  StopQXLogger();
}

}  // namespace

std::string GetQXLogDir() {
  std::string folder = platform::SystemPaths::DataRoot() + "Kelderan/Fennack/Logs/";
  platform::MakeOwnersFolder(folder);
  return folder;
}

std::string QXLogFileName() {
  return FormatLogStamp("yy-mm-dd", platform::Clock::Now()) + ".txt";
}

void QXLogAdd(std::string_view text) {
  std::string line =
      FormatLogStamp("hh:nn:ss.zzz", platform::Clock::Now()) + " - " + TrimText(JoinLines(text));
  WaitingLines& waiting = Waiting();
  std::lock_guard lock(waiting.mutex);
  waiting.lines.push_back(std::move(line));
  if (waiting.lines.size() > kMaxWaitingLines) waiting.lines.pop_front();
  if (waiting.lines.size() >= kLinesPerFlush) FlushLocked(waiting.lines);
}

void QXLogFlush() {
  WaitingLines& waiting = Waiting();
  std::lock_guard lock(waiting.mutex);
  FlushLocked(waiting.lines);
}

void StartQXLogger() {
  GetQXLogDir();
  Waiting();  // before the exit handler, so it outlives the handler
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(FlushAtExit); });
}

void StopQXLogger() {
  try {
    QXLogFlush();
  } catch (const EInOutError&) {
    // Nothing is left to report it to at exit; the lines are lost with the program.
  }
}

}  // namespace morvane
