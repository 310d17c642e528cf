// Another program holding the settings store's write lock, as an administrator's sqlite3 shell
// does with "BEGIN IMMEDIATE": for tests of what waits on the store meanwhile.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/FileDescriptor.h"

namespace platform::testing {

// sqlite3's shell, a process of its own, holding the write lock of `databaseFile` from when
// Held() says so until Release() or the object goes.
class StoreLock {
 public:
  explicit StoreLock(const std::string& databaseFile);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Waits up to ten seconds for the shell's word that the lock is taken.
  bool Held();
  // Ends the shell, which lets the lock go; killed when it has not ended after ten seconds.
  void Release();

 private:
  FileDescriptor commands_, answers_;
  pid_t pid_ = -1;
};

}  // namespace platform::testing
