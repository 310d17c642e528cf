// A page's text with letters A to Z folded to lower case, made once, so that the many
// case-blind searches of the response filter each run as one fast plain search over it.
// Positions in the folded text are positions in the page.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

class FoldedPage {
 public:
  explicit FoldedPage(std::string_view page);

  std::string_view page() const { return page_; }
  std::string_view folded() const { return folded_; }

  // The first position at or after `from` where `part` stands, letters folded; npos when none.
  size_t Find(std::string_view part, size_t from = 0) const;
  bool Contains(std::string_view part) const { return Find(part) != std::string_view::npos; }
  // Whether `part` stands anywhere, letters folded and "?" in it matching any one character.
  // An empty part is contained nowhere.
  bool ContainsWild(std::string_view part) const;
  // The page text between `from` and the first `end` after it; empty when no `end` follows.
  std::string_view TextUpTo(size_t from, std::string_view end) const;

 private:
  std::string_view page_;
  std::string folded_;
};

}  // namespace morvane
