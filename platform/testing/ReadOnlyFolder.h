// A folder made read-only for a test, as a read-only file system makes it: a read-only bind mount
// over it in this process's mount namespace (tools/isolated gives one of its own), which the
// processes the test starts share.
#pragma once

#include <string>

namespace platform::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string folder);
  ~ReadOnlyFolder() { Remove(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool ReadOnly() const { return readOnly_; }
  // Writable again.
  void Remove();

 private:
  std::string folder_;
  bool mounted_ = false;
  bool readOnly_ = false;
};

}  // namespace platform::testing
