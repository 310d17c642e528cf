// The Windows event log's stand-in: each entry goes to syslog and as one line to
// SystemPaths::EventLogFile(). Safe from any thread and any number of processes.
#pragma once

#include <string_view>

namespace platform {

enum class EventType { Error, Warning, Information };

void ReportEvent(std::string_view source, EventType type, std::string_view message);

}  // namespace platform
