#include "filtersvc/web/FoldedPage.h"

#include <string.h>

#include <algorithm>

#include "filtersvc/lists/FilterText.h"

namespace morvane {
namespace {

// The page is folded whole for every response: in blocks of 64 bytes, which the compiler folds
// with vector instructions.
std::string Folded(std::string_view text) {
  constexpr size_t kBlock = 64;
  std::string folded(text);
  char* const data = folded.data();
  size_t i = 0;
  for (; i + kBlock <= folded.size(); i += kBlock) {
    for (size_t j = i; j < i + kBlock; ++j) {
      const auto letter = static_cast<unsigned char>(data[j] - 'A');
      data[j] = static_cast<char>(data[j] + (letter < 26 ? 'a' - 'A' : 0));
    }
  }
  for (; i < folded.size(); ++i) data[i] = FoldCase(data[i]);
  return folded;
}

size_t FindIn(std::string_view text, std::string_view part, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (part.empty()) return from;
  const void* found = memmem(text.data() + from, text.size() - from, part.data(), part.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace

FoldedPage::FoldedPage(std::string_view page) : page_(page), folded_(Folded(page)) {}

size_t FoldedPage::Find(std::string_view part, size_t from) const {
  return FindIn(folded_, Folded(part), from);
}

bool FoldedPage::ContainsWild(std::string_view part) const {
  if (part.empty() || part.size() > folded_.size()) return false;
  const std::string wanted = Folded(part);
  // The longest stretch without "?" is looked for; the rest is checked where it stands.
  size_t anchor = 0;
  size_t anchorSize = 0;
  for (size_t begin = 0; begin < wanted.size();) {
    size_t end = wanted.find('?', begin);
    if (end == std::string::npos) end = wanted.size();
    if (end - begin > anchorSize) {
      anchor = begin;
      anchorSize = end - begin;
    }
    begin = end + 1;
  }
  const std::string_view stretch = std::string_view(wanted).substr(anchor, anchorSize);
  const size_t last = folded_.size() - wanted.size();  // last position the part may start at
  for (size_t at = FindIn(folded_, stretch, anchor); at != std::string_view::npos;
       at = FindIn(folded_, stretch, at + 1)) {
    const size_t start = at - anchor;
    if (start > last) return false;
    bool fits = true;
    for (size_t i = 0; i < wanted.size() && fits; ++i) {
      fits = wanted[i] == '?' || wanted[i] == folded_[start + i];
    }
    if (fits) return true;
  }
  return false;
}

std::string_view FoldedPage::TextUpTo(size_t from, std::string_view end) const {
  const size_t found = Find(end, from);
  if (found == std::string_view::npos) return {};
  return page_.substr(from, found - from);
}

}  // namespace morvane
