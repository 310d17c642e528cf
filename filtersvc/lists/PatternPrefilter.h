// A cheap first look before a list pattern runs: the literal texts that any match of the
// pattern must contain, and an index of the short letter groups ("grams") a subject holds. A
// pattern none of whose literals can be in the subject cannot match it, so the regular
// expression does not run. Patterns too involved to read plainly get no literals and always
// run.
#pragma once

#include <cstdint>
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
  explicit SubjectGrams(std::string_view subject);
  bool Contains(Gram gram) const { return (bits_[gram >> 6] >> (gram & 63)) & 1; }

 private:
  uint64_t bits_[64] = {};
};

}  // namespace morvane
