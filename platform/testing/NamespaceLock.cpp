/*
 * Serializes tests within one network namespace through flock on a temp-directory file whose name
 * carries the namespace id, so tests in different namespaces never wait on each other.
 */
#include "platform/testing/NamespaceLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform::testing {

NamespaceLock::NamespaceLock(const std::string& name) {
  std::error_code ignored;
  std::string net = std::filesystem::read_symlink("/proc/self/ns/net", ignored).string();
  std::string id;
  // Keeps only the digits of the "net:[inode]" link text, giving one file per namespace.
  for (char c : net) {
    if (c >= '0' && c <= '9') id += c;
  }
  std::string path =
      std::filesystem::temp_directory_path().string() + "/" + name + "-" + id + ".lock";
  lock_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!lock_.valid()) throw std::system_error(errno, std::generic_category(), path);
  // Blocks until the lock is free and retries when a signal interrupts the wait.
  while (flock(lock_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), path);
  }
}

bool FileLockHeld(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A failed non-blocking attempt means another holder has the lock; a successful attempt is
  // released when file closes.
  return file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0;
}

}  // namespace platform::testing
