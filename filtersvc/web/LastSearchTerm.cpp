#include "filtersvc/web/LastSearchTerm.h"

#include "filtersvc/lists/FilterText.h"

namespace morvane {

TLastSearchTerm LastSearchTerm;

bool TLastSearchTerm::Replace(std::string_view Term) {
  std::lock_guard lock(mutex_);
  const bool differs = !EqualsFolded(Term, term_);
  term_ = Term;
  return differs;
}

std::string TLastSearchTerm::Get() const {
  std::lock_guard lock(mutex_);
  return term_;
}

void TLastSearchTerm::Clear() {
  std::lock_guard lock(mutex_);
  term_.clear();
}

}  // namespace morvane
