#include "platform/EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace platform {
namespace {

const char* TypeName(EventType type) {
  switch (type) {
    case EventType::Error:
      return "Error";
    case EventType::Warning:
      return "Warning";
    case EventType::Information:
      return "Information";
  }
  return "Information";
}

int SyslogPriority(EventType type) {
  switch (type) {
    case EventType::Error:
      return LOG_ERR;
    case EventType::Warning:
      return LOG_WARNING;
    case EventType::Information:
      return LOG_INFO;
  }
  return LOG_INFO;
}

}  // namespace

void ReportEvent(std::string_view source, EventType type, std::string_view message) {
  // One line per entry: line breaks inside the message would split it.
  std::string text(message);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  syslog(SyslogPriority(type), "%.*s: %s", static_cast<int>(source.size()), source.data(),
         text.c_str());

  std::time_t now = std::chrono::system_clock::to_time_t(Clock::Now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line =
      std::string(stamp) + " " + TypeName(type) + " " + std::string(source) + ": " + text + "\n";

  std::string file = SystemPaths::EventLogFile();
  // Root's alone to read, as the other logs: a folder and file an older install made too.
  MakeOwnersFolder(std::filesystem::path(file).parent_path().string());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  KeepToOwner(fd);
  // O_APPEND with a single write keeps lines of several processes whole.
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace platform
