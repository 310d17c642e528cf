/*
 * Keeps each service's run record as a key=value text file, next to a lock file; both are named by
 * the lower-cased service name in the service run directory. Readers parse whatever lines they
 * can. UpdateServiceRunRecord takes an exclusive flock on the lock file, reads the record and lets
 * the caller edit it. It then writes the whole record back through ReplaceFileContents. A process
 * counts as alive only when its pid and its start time from /proc both match.
 */
#include "platform/ServiceRunRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace platform {
namespace {

std::string FileStem(std::string_view serviceName) {
  // Service names compare ignoring case, so the file name does not keep it.
  std::string stem(serviceName);
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which it does not accept.
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stem;
}

// Holds the service's lock file for one read-modify-write.
class RecordLock {
 public:
  // When open fails, fd_ stays -1 and no lock is taken; the caller carries on regardless.
  explicit RecordLock(std::string_view serviceName) {
    std::string file = SystemPaths::ServiceRunDir() + FileStem(serviceName) + ".lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // Only a signal interruption is retried; any other flock error leaves the descriptor open
      // but unlocked.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<uint64_t> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields are counted after the last ")".
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For a stat line such as "42 (a) b) S 1 ...", rfind finds the ")" after "b", so counting starts
  // at " S".
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> tokens;
  for (std::string token; fields >> token;) tokens.push_back(token);
  // tokens[0] is field 3 (state), tokens[19] field 22 (start time).
  if (tokens.size() < 20) return std::nullopt;
  // A zombie (Z) or a dead process (X, x) counts as ended, so it has no start time.
  if (tokens[0] == "Z" || tokens[0] == "X" || tokens[0] == "x") return std::nullopt;
  try {
    return std::stoull(tokens[19]);
  } catch (...) {
    return std::nullopt;
  }
}

bool ProcessAlive(pid_t pid, uint64_t startTime) {
  std::optional<uint64_t> start = ProcessStartTime(pid);
  return start && *start == startTime;
}

FileDescriptor WatchProcess(pid_t pid, uint64_t startTime) {
  FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Checked after the open: the descriptor then names that very process, not a later one.
  if (!process.valid() || !ProcessAlive(pid, startTime)) return FileDescriptor();
  return process;
}

std::string ServiceRunFile(std::string_view serviceName) {
  return SystemPaths::ServiceRunDir() + FileStem(serviceName) + ".state";
}

std::optional<ServiceRunRecord> ReadServiceRunRecord(std::string_view serviceName) {
  std::ifstream in(ServiceRunFile(serviceName));
  if (!in) return std::nullopt;
  ServiceRunRecord record;
  bool any = false;
  // Lines without "=", or with a value stoull rejects, are skipped. A parsed line with an unknown
  // key still sets any, so such a file yields a default record, not none.
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    uint64_t value = 0;
    try {
      value = std::stoull(line.substr(eq + 1));
    } catch (...) {
      continue;
    }
    any = true;
    if (key == "state")
      record.state = static_cast<uint32_t>(value);
    else if (key == "acceptsStop")
      record.acceptsStop = value != 0;
    else if (key == "pid")
      record.pid = static_cast<pid_t>(value);
    else if (key == "pidStart")
      record.pidStart = value;
    else if (key == "supervisor")
      record.supervisor = static_cast<pid_t>(value);
    else if (key == "supervisorStart")
      record.supervisorStart = value;
    else if (key == "checkPoint")
      record.checkPoint = static_cast<uint32_t>(value);
  }
  if (!any) return std::nullopt;
  return record;
}

bool UpdateServiceRunRecord(std::string_view serviceName,
                            const std::function<bool(ServiceRunRecord&)>& change) {
  std::error_code ignored;
  std::filesystem::create_directories(SystemPaths::ServiceRunDir(), ignored);
  RecordLock lock(serviceName);
  ServiceRunRecord record = ReadServiceRunRecord(serviceName).value_or(ServiceRunRecord{});
  // When change returns false, nothing is written and the call reports success.
  if (!change(record)) return true;

  std::ostringstream text;
  text << "state=" << record.state << "\n"
       << "acceptsStop=" << (record.acceptsStop ? 1 : 0) << "\n"
       << "pid=" << record.pid << "\n"
       << "pidStart=" << record.pidStart << "\n"
       << "supervisor=" << record.supervisor << "\n"
       << "supervisorStart=" << record.supervisorStart << "\n"
       << "checkPoint=" << record.checkPoint << "\n";
  // Every field is written out, so a record read with keys missing is stored complete, with its
  // defaults filled in.
  return ReplaceFileContents(ServiceRunFile(serviceName), text.str()) == 0;
}

void RemoveServiceRunRecord(std::string_view serviceName) {
  // Removing under the lock keeps the unlink from falling between another writer's read and its
  // replace.
  RecordLock lock(serviceName);
  ::unlink(ServiceRunFile(serviceName).c_str());
}

}  // namespace platform
