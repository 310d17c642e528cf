// The page texts of the filter lists, looked for in a page all in one pass: a page of any size
// is read once, however many texts there are, rather than once per text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filtersvc/web/FoldedPage.h"

namespace morvane {

class PageTextSet {
 public:
  // Texts in list order; letters are folded and "?" matches any one character. An empty text
  // is found nowhere.
  explicit PageTextSet(const std::vector<std::string>& texts);

  // The index of the first text, in list order, that the page holds.
  std::optional<size_t> FirstIn(const FoldedPage& page) const;

 private:
  struct Text {
    std::string folded;
    size_t anchor = 0;      // start of the longest stretch without "?"
    size_t anchorSize = 0;  // its length
  };
  struct Key {
    uint32_t bytes;  // the anchor's first four bytes
    uint32_t text;   // index into texts_
  };

  static bool FitsAt(const Text& text, std::string_view page, size_t start);

  std::vector<Text> texts_;
  std::vector<Key> keys_;            // sorted by bytes, then text
  std::vector<uint32_t> shortOnes_;  // texts whose anchor is shorter than a key, in order
  std::vector<uint64_t> filter_;     // a bit per hashed key
};

}  // namespace morvane
