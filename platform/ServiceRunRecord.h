// The run state the service manager keeps for one service: a small file in
// SystemPaths::ServiceRunDir() that the service process, its supervisor and the manager share.
// Writers take the service's lock file and replace the record whole (temp file + rename), so a
// reader never sees half a record. Processes are named by pid and start time (from
// /proc/PID/stat), so a pid the system has handed to another process is not taken for ours.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace platform {

struct ServiceRunRecord {
  uint32_t state = 1;  // a ServiceState value; 1 is stopped
  pid_t pid = 0;       // the service process
  uint64_t pidStart = 0;
  pid_t supervisor = 0;
  uint64_t supervisorStart = 0;
  bool acceptsStop = false;  // the service takes the stop control in this state
  uint32_t checkPoint = 0;   // moves while a pending state makes progress; 0 in other states
};

// The process's start time in clock ticks after boot; none when it does not exist or has ended
// (a zombie has ended).
std::optional<uint64_t> ProcessStartTime(pid_t pid);
// True when the process runs and started at the given time.
bool ProcessAlive(pid_t pid, uint64_t startTime);
// A descriptor of the process that polls readable once it has ended; invalid when that process
// (the pid and its start time) has ended already.
FileDescriptor WatchProcess(pid_t pid, uint64_t startTime);

std::string ServiceRunFile(std::string_view serviceName);
std::optional<ServiceRunRecord> ReadServiceRunRecord(std::string_view serviceName);
// Reads the record (a fresh one when there is none), lets change() edit it and writes it back
// when change() returns true. False when the record could not be written.
bool UpdateServiceRunRecord(std::string_view serviceName,
                            const std::function<bool(ServiceRunRecord&)>& change);
void RemoveServiceRunRecord(std::string_view serviceName);

}  // namespace platform
