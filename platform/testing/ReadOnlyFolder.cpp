/*
 * Makes a folder read-only by bind-mounting it onto itself and then remounting that bind
 * read-only; Remove detaches the bind mount, which uncovers the writable folder underneath.
 */
#include "platform/testing/ReadOnlyFolder.h"

#include <sys/mount.h>

#include <utility>

namespace platform::testing {

ReadOnlyFolder::ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
  mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  readOnly_ = mounted_ && ::mount(nullptr, folder_.c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

void ReadOnlyFolder::Remove() {
  if (std::exchange(mounted_, false)) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace platform::testing
