// A private machine for one test: a fresh folder set as MORVANE_ROOT for the test's lifetime,
// removed afterwards. The clock is reset on both ends.
#pragma once

#include <string>

namespace platform::testing {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The root folder, ending in "/".
  const std::string& Path() const { return path_; }
  // Writes a file below the root, creating its folders.
  void WriteFile(const std::string& relativePath, const std::string& content) const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

std::string ReadFile(const std::string& path);
// The permission bits of a file or folder; 07777 when there is none.
unsigned FileMode(const std::string& path);

}  // namespace platform::testing
