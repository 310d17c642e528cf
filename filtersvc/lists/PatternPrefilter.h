// A cheap first look before a list pattern runs: the literal texts that any match of the
// pattern must contain, and an index of the short letter groups ("grams") a subject holds. A
// pattern none of whose literals can be in the subject cannot match it, so the regular
// expression does not run. Patterns too involved to read plainly get no literals and always
// run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Texts (letters folded to lower case) of which every match of the pattern, matched caseless,
// holds at least one; empty when the pattern gives no such promise that is certain.
std::vector<std::string> RequiredLiterals(std::string_view pattern);

// Grams of up to three characters, hashed into 12 bits.
using Gram = uint16_t;

// The grams every occurrence of the literal brings along (at most four).
std::vector<Gram> GramsOf(std::string_view literal);

// The grams of one subject, as a 4096-bit set: may say yes for a gram that is not there,
// never no for one that is.
class SubjectGrams {
 public:
  static constexpr size_t kWords = 64;

  explicit SubjectGrams(std::string_view subject);
  bool Contains(Gram gram) const { return (bits_[gram >> 6] >> (gram & 63)) & 1; }
  // Grams 64 * i to 64 * i + 63, a bit each.
  uint64_t Word(size_t i) const { return bits_[i]; }

 private:
  uint64_t bits_[kWords] = {};
};

// One subject walked through a list; its grams are gathered at the first look that needs
// them. Lives on the stack of the walking thread.
class PatternSubject {
 public:
  explicit PatternSubject(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  const SubjectGrams& Grams() const {
    if (!grams_) grams_.emplace(text_);
    return *grams_;
  }

 private:
  std::string_view text_;
  mutable std::optional<SubjectGrams> grams_;
};

}  // namespace morvane
