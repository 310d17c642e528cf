// A lock that the tests of one network namespace take turns on, by name: for resources every
// test of the namespace shares, such as a service's fixed ports. Held from construction to
// destruction.
#pragma once

#include <string>

#include "platform/FileDescriptor.h"

namespace platform::testing {

// Whether another process holds the flock of the file at path (a program's single-instance
// lock, say); false when the file does not exist.
bool FileLockHeld(const std::string& path);

class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& name);
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;

 private:
  FileDescriptor lock_;  // closing releases the lock
};

}  // namespace platform::testing
