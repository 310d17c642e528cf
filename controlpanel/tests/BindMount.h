// A file or folder mounted over its own place, as containers have /etc/hosts: it cannot be
// renamed over, and mounted read-only it cannot be written at all, not even by root. Needs the
// private mount namespace of tools/isolated.
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace morvane::testing {

class BindMount {
 public:
  BindMount(std::string path, bool readOnly) : path_(std::move(path)) {
    mounted_ = ::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ready_ = mounted_ && (!readOnly || ::mount(nullptr, path_.c_str(), nullptr,
                                               MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
  }
  ~BindMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  // Mounts belong only in the namespace of tools/isolated, never in the machine's own.
  static bool Allowed() { return std::getenv("MORVANE_ISOLATED") != nullptr; }
  bool Ready() const { return ready_; }

 private:
  std::string path_;
  bool mounted_ = false;
  bool ready_ = false;
};

}  // namespace morvane::testing
