/*
 * Works out which literal texts any match of a pattern must contain, and hashes texts into small
 * grams so a subject can be checked for them cheaply. Reader parses the plain subset of PCRE
 * syntax recursively. Each sequence offers its literal runs and required groups as candidates and
 * keeps the strongest, and an alternation joins its branches' choices. GramsOf samples up to four
 * 3-byte windows of each literal, and SubjectGrams sets a bit for every 1-, 2- and 3-byte window
 * of a subject, so every gram of a literal the subject holds is found in its set.
 */
#include "filtersvc/lists/PatternPrefilter.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "filtersvc/lists/FilterText.h"

namespace morvane {
namespace {

// Packs the length into the low two bits with each folded byte above it, then multiplies and keeps
// the top 12 bits, so a gram is below 4096. Only sizes 1 to 3 are used, which keeps the packed
// bytes inside 32 bits.
Gram GramHash(const char* text, size_t size) {
  uint32_t key = static_cast<uint32_t>(size);
  for (size_t i = 0; i < size; ++i) {
    key |= static_cast<uint32_t>(static_cast<unsigned char>(FoldCase(text[i]))) << (2 + 8 * i);
  }
  return static_cast<Gram>((key * 0x9E3779B1u) >> 20);
}

// Any one of these texts is in every match; none known when `any` is empty.
struct Requirement {
  std::vector<std::string> any;

  // The shortest alternative: what a look for it can rule out at worst.
  size_t Strength() const {
    size_t strength = SIZE_MAX;
    for (const std::string& text : any) strength = std::min(strength, text.size());
    // No alternatives means no requirement, strength 0, so any real alternative beats it.
    return any.empty() ? 0 : strength;
  }
};

// A reader of the plain part of the PCRE syntax: literals, escaped punctuation, the common
// character-type escapes, classes, ".", anchors, groups, alternatives and quantifiers.
// Anything else (options, \Q, back references, look-arounds, numeric escapes ...) makes the
// whole pattern unknown.
class Reader {
 public:
  explicit Reader(std::string_view pattern) : pattern_(pattern) {}

  std::optional<Requirement> Read() {
    // A stray ")" stops the top-level read short of the end and makes the pattern unknown.
    std::optional<Requirement> whole = Alternatives(0);
    if (!whole || position_ != pattern_.size()) return std::nullopt;
    return whole;
  }

 private:
  static constexpr int kMaxDepth = 32;

  bool AtEnd() const { return position_ >= pattern_.size(); }
  char Peek() const { return pattern_[position_]; }

  std::optional<Requirement> Alternatives(int depth) {
    // More than 32 nested groups makes the pattern unknown, which bounds the recursion.
    if (depth > kMaxDepth) return std::nullopt;
    Requirement all;
    for (;;) {
      std::optional<Requirement> branch = Sequence(depth);
      if (!branch) return std::nullopt;
      // A single branch with no requirement means the alternation as a whole requires nothing.
      if (branch->any.empty()) {
        all.any.clear();
        // The other branches must still be read plainly for the whole to be known.
        while (!AtEnd() && Peek() == '|') {
          ++position_;
          if (!Sequence(depth)) return std::nullopt;
        }
        return all;
      }
      // Otherwise the branches' alternatives are joined: "(web|free)" gives {web, free}, and a
      // match holds any one of them.
      all.any.insert(all.any.end(), branch->any.begin(), branch->any.end());
      if (AtEnd() || Peek() != '|') return all;
      ++position_;
    }
  }

  struct Repeat {
    size_t least = 1;
    bool fixed = true;  // exactly once
  };

  // A quantifier after an atom, if any; nothing when it cannot be read plainly.
  std::optional<Repeat> Quantifier() {
    // No quantifier at the end of the pattern means once, fixed.
    if (AtEnd()) return Repeat{};
    Repeat repeat;
    switch (Peek()) {
      // "?" and "*" allow zero occurrences, so what they follow is not required.
      case '?':
        repeat = Repeat{0, false};
        break;
      case '*':
        repeat = Repeat{0, false};
        break;
      case '+':
        repeat = Repeat{1, false};
        break;
      case '{': {
        size_t end = pattern_.find('}', position_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view inside = pattern_.substr(position_ + 1, end - position_ - 1);
        size_t comma = inside.find(',');
        std::string_view least = inside.substr(0, comma);
        // The lower bound must be 1 to 5 digits, so "{,5}" or a non-numeric brace makes the
        // pattern unknown.
        if (least.empty() || least.size() > 5 ||
            !std::all_of(least.begin(), least.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return std::nullopt;
        }
        if (comma != std::string_view::npos) {
          std::string_view most = inside.substr(comma + 1);
          if (!std::all_of(most.begin(), most.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
          }
        }
        // Any counted repeat, even {1}, is marked not fixed, so its atom counts once and closes
        // the run: "ab{3}c" gives the runs "ab" and "c".
        repeat = Repeat{static_cast<size_t>(std::stoi(std::string(least))), false};
        // Left on the closing brace, which the shared step below passes.
        position_ = end;
        break;
      }
      default:
        return Repeat{};
    }
    ++position_;
    if (!AtEnd() && (Peek() == '?' || Peek() == '+')) ++position_;  // lazy or possessive
    // A further quantifier after one already read, as in "a**", cannot be read plainly.
    if (!AtEnd() && (Peek() == '?' || Peek() == '*' || Peek() == '+' || Peek() == '{')) {
      return std::nullopt;
    }
    return repeat;
  }

  // Skips a character class; false when it holds anything but plain members.
  bool Class() {
    ++position_;
    // A leading "^" negates, and a "]" right after the opening bracket is a member, not the end.
    if (!AtEnd() && Peek() == '^') ++position_;
    if (!AtEnd() && Peek() == ']') ++position_;
    while (!AtEnd() && Peek() != ']') {
      // A nested "[", as in a POSIX class, makes the pattern unknown.
      if (Peek() == '[') return false;
      if (Peek() == '\\') {
        if (position_ + 1 >= pattern_.size()) return false;
        ++position_;
      }
      ++position_;
    }
    if (AtEnd()) return false;
    ++position_;
    return true;
  }

  std::optional<Requirement> Sequence(int depth) {
    std::vector<Requirement> candidates;
    std::string run;
    // Closes the current literal run as a candidate with a single text.
    auto endRun = [&] {
      if (!run.empty()) candidates.push_back(Requirement{{run}});
      run.clear();
    };
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      const char c = Peek();
      std::optional<char> literal;
      std::optional<Requirement> group;
      bool zeroWidth = false;
      switch (c) {
        case '\\': {
          if (position_ + 1 >= pattern_.size()) return std::nullopt;
          const char escaped = pattern_[position_ + 1];
          position_ += 2;
          const bool alphanumeric = (escaped >= '0' && escaped <= '9') ||
                                    (escaped >= 'a' && escaped <= 'z') ||
                                    (escaped >= 'A' && escaped <= 'Z');
          if (!alphanumeric) {
            // An escaped non-alphanumeric is that character itself, such as "\." for a dot.
            literal = escaped;
          } else if (escaped == 'b' || escaped == 'B') {
            zeroWidth = true;
          } else if (std::string_view("dDwWsShHvV").find(escaped) == std::string_view::npos) {
            return std::nullopt;
          }
          break;
        }
        case '[':
          if (!Class()) return std::nullopt;
          break;
        case '.':
          ++position_;
          break;
        case '^':
        case '$':
          ++position_;
          zeroWidth = true;
          break;
        case '(':
          ++position_;
          if (!AtEnd() && Peek() == '?') {
            // Only the non-capturing "(?:" is read; any other "(?" form is unknown.
            if (position_ + 1 >= pattern_.size() || pattern_[position_ + 1] != ':') {
              return std::nullopt;
            }
            position_ += 2;
          }
          group = Alternatives(depth + 1);
          if (!group || AtEnd() || Peek() != ')') return std::nullopt;
          ++position_;
          break;
        case ']':
        case '}':
        case '{':
        case '?':
        case '*':
        case '+':
          // A quantifier or closer with no atom before it cannot be read plainly.
          return std::nullopt;
        default:
          literal = c;
          ++position_;
          break;
      }
      std::optional<Repeat> repeat = Quantifier();
      if (!repeat) return std::nullopt;
      if (zeroWidth) {
        // A repeated anchor or word boundary is unknown.
        if (!repeat->fixed) return std::nullopt;
        endRun();
      } else if (literal) {
        // An optional literal is not required and splits the run around it.
        if (repeat->least == 0) {
          endRun();
        } else {
          run += FoldCase(*literal);
          // In "ab+c", a and b join the run and the "+" closes it after one b, so the candidates
          // are "ab" and "c".
          if (!repeat->fixed) endRun();
        }
      } else {
        endRun();
        // A group joins only when it must occur at least once and itself requires something; its
        // alternatives stay one candidate.
        if (group && repeat->least > 0 && !group->any.empty()) candidates.push_back(*group);
      }
    }
    endRun();
    Requirement best;
    // Keeps the candidate whose shortest text is longest, and the first wins a tie. For
    // "((web|free).*(proxy|proxies))" that is {proxy, proxies} at strength 5 over {web, free} at
    // strength 3.
    for (Requirement& candidate : candidates) {
      if (candidate.Strength() > best.Strength()) best = std::move(candidate);
    }
    return best;
  }

  std::string_view pattern_;
  size_t position_ = 0;
};

}  // namespace

std::vector<std::string> RequiredLiterals(std::string_view pattern) {
  std::optional<Requirement> requirement = Reader(pattern).Read();
  // Empty both when the pattern cannot be read and when it requires nothing; either way the entry
  // is always tried.
  return requirement ? std::move(requirement->any) : std::vector<std::string>{};
}

std::vector<Gram> GramsOf(std::string_view literal) {
  std::vector<Gram> grams;
  // A literal under 3 bytes is hashed whole, which subjects match through their 1- and 2-byte
  // windows.
  if (literal.size() < 3) {
    if (!literal.empty()) grams.push_back(GramHash(literal.data(), literal.size()));
    return grams;
  }
  const size_t last = literal.size() - 3;
  // Windows at the start, the thirds and the end: for "proxy" last is 2, so positions 0, 0, 1 and
  // 2 give pro, rox and oxy once the duplicate is dropped.
  for (size_t at : {size_t{0}, last / 3, 2 * last / 3, last}) {
    const Gram gram = GramHash(literal.data() + at, 3);
    if (std::find(grams.begin(), grams.end(), gram) == grams.end()) grams.push_back(gram);
  }
  return grams;
}

SubjectGrams::SubjectGrams(std::string_view subject) {
  for (size_t i = 0; i < subject.size(); ++i) {
    const size_t left = subject.size() - i;
    // Every window of 1 to 3 bytes that starts here, fewer near the end.
    for (size_t size = 1; size <= 3 && size <= left; ++size) {
      const Gram gram = GramHash(subject.data() + i, size);
      // The upper six bits pick the word and the lower six the bit within it.
      bits_[gram >> 6] |= uint64_t{1} << (gram & 63);
    }
  }
}

}  // namespace morvane
