/*
 * Keeps the seen-country names in one vector sorted by an ASCII case-folded order, so each add is
 * a binary search plus an insert in place. Loading and adding share AddLocked, which expects the
 * caller to hold the mutex. Every public method takes that one mutex, so handler threads can add
 * while the service thread loads or saves.
 */
#include "filtersvc/state/SeenCountries.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/LogText.h"
#include "foundation/StringList.h"
#include "foundation/zyString.h"
#include "platform/Files.h"

namespace morvane {
namespace {

// Only a to z are folded. Every other byte, non-ASCII letters included, compares by its plain char
// value.
char Folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool FoldedLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Folded(x) < Folded(y); });
}

}  // namespace

void TSeenCountries::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A missing or unreadable file leaves the content empty, so nothing is added, but savedCount_ is
  // still set to the current count.
  if (in) content << in.rdbuf();
  TStringList lines;
  SetListText(lines, content.str());
  // The adds and the saved count share one lock, so SavedCount never sees the count of a
  // half-loaded file.
  std::lock_guard lock(mutex_);
  for (const std::string& line : lines) AddLocked(line);
  savedCount_ = static_cast<int>(names_.size());
}

bool TSeenCountries::Add(const std::string& name) {
  std::lock_guard lock(mutex_);
  return AddLocked(name);
}

bool TSeenCountries::AddLocked(const std::string& name) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name, FoldedLess);
  // A match is found when neither name sorts before the other. "us" and "US" count as one name,
  // and the spelling added first is the one kept.
  if (at != names_.end() && !FoldedLess(name, *at)) return false;
  names_.insert(at, name);
  return true;
}

void TSeenCountries::SaveToFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Blank names are dropped from memory as well, not only from the file, so Count falls to match
  // what was written.
  std::erase_if(names_, [](const std::string& name) { return IsEmptyStr(name); });
  if (const int error = platform::ReplaceFileContents(path, ListText(names_))) {
    throw std::runtime_error("Cannot replace " + path + ": " + std::strerror(error));
  }
  // Reached only after a successful write. When the write throws, the old saved count stays and
  // still differs from Count.
  savedCount_ = static_cast<int>(names_.size());
}

int TSeenCountries::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(names_.size());
}

int TSeenCountries::SavedCount() const {
  std::lock_guard lock(mutex_);
  return savedCount_;
}

std::vector<std::string> TSeenCountries::Names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

}  // namespace morvane
