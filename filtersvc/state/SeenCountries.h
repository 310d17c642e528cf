// The names of the countries seen in DNS answers, kept sorted and each once (letters A to Z
// compared without case), loaded at start from the program folder's "CCseen.txt".
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace morvane {

class TSeenCountries {
 public:
  // Adds every line of the file, the blank ones included (once), and remembers the count. A
  // file that cannot be read adds nothing.
  void LoadFromFile(const std::string& path);
  // False when the name is there already.
  bool Add(const std::string& name);
  // Drops the blank names, writes the others one a line and remembers the count. The file is
  // replaced whole, or not at all: std::runtime_error when it cannot be written.
  void SaveToFile(const std::string& path);

  int Count() const;
  // The count when last loaded or saved.
  int SavedCount() const;
  std::vector<std::string> Names() const;

 private:
  bool AddLocked(const std::string& name);

  // The DNS handlers add from their threads while the service thread loads and saves.
  mutable std::mutex mutex_;
  std::vector<std::string> names_;  // guarded by mutex_
  int savedCount_ = 0;              // guarded by mutex_
};

}  // namespace morvane
