#include "platform/testing/ServiceCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/ServiceRunRecord.h"
#include "platform/SystemPaths.h"

namespace platform::testing {
namespace {

std::vector<std::string> RecordedServices() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(SystemPaths::ServiceRunDir(), error)) {
    if (entry.path().extension() == ".state") names.push_back(entry.path().stem().string());
  }
  return names;
}

}  // namespace

void ServiceCleanup::KillAll() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A supervisor caught between fork and its child's first record shows up on the next round.
  for (;;) {
    bool anyAlive = false;
    for (const std::string& name : RecordedServices()) {
      std::optional<ServiceRunRecord> record = ReadServiceRunRecord(name);
      if (!record) continue;
      // A test may record its own process as a service's; that one stays.
      pid_t self = ::getpid();
      // The service first: one that outlived its supervisor would launch another to adopt it.
      if (record->pid != self && ProcessAlive(record->pid, record->pidStart)) {
        anyAlive = true;
        ::kill(record->pid, SIGKILL);
      }
      if (record->supervisor != self && ProcessAlive(record->supervisor, record->supervisorStart)) {
        anyAlive = true;
        ::kill(-record->supervisor, SIGKILL);  // its session's group: it and its service
        ::kill(record->supervisor, SIGKILL);
      }
    }
    if (!anyAlive || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace platform::testing
