/*
 * Creates a unique temporary folder, points MORVANE_ROOT at it and resets the clock. On
 * destruction it resets the clock again, restores or unsets the previous MORVANE_ROOT, and deletes
 * the folder with its contents. The helpers read whole files and report permission bits.
 */
#include "platform/testing/TempRoot.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Clock.h"

namespace platform::testing {

TempRoot::TempRoot() {
  if (const char* previous = std::getenv("MORVANE_ROOT")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  std::string pattern = std::filesystem::temp_directory_path() / "morvane-root-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The trailing slash lets relative paths be appended directly, as WriteFile does.
  path_ = pattern + "/";
  setenv("MORVANE_ROOT", path_.c_str(), 1);
  Clock::Reset();
}

TempRoot::~TempRoot() {
  Clock::Reset();
  if (hadPrevious_) {
    setenv("MORVANE_ROOT", previous_.c_str(), 1);
  } else {
    unsetenv("MORVANE_ROOT");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempRoot::WriteFile(const std::string& relativePath, const std::string& content) const {
  std::filesystem::path file = path_ + relativePath;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

unsigned FileMode(const std::string& path) {
  struct stat info {};
  // 07777 keeps the permission, setuid, setgid and sticky bits; a 0644 file gives 0644.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

}  // namespace platform::testing
