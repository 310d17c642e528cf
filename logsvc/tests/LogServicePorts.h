// The log service's ports are fixed, so the tests that run the service take turns: one holder
// of this lock per network namespace at a time.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/FileDescriptor.h"

namespace morvane::testing {

class LogServicePorts {
 public:
  LogServicePorts() {
    std::error_code ignored;
    std::string net = std::filesystem::read_symlink("/proc/self/ns/net", ignored).string();
    std::string id;
    for (char c : net) {
      if (c >= '0' && c <= '9') id += c;
    }
    std::string path =
        std::filesystem::temp_directory_path().string() + "/morvane-logsvc-ports-" + id + ".lock";
    lock_ = platform::FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock_.valid()) throw std::system_error(errno, std::generic_category(), path);
    while (flock(lock_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), path);
    }
  }
  LogServicePorts(const LogServicePorts&) = delete;
  LogServicePorts& operator=(const LogServicePorts&) = delete;

 private:
  platform::FileDescriptor lock_;  // closing releases the lock
};

}  // namespace morvane::testing
