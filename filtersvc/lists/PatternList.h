// The list patterns: regular expressions (PCRE2, caseless, "." matching line breaks too, a hit
// anywhere in the subject), each compiled once, on its first use, and kept for the life of its
// list. Any number of threads test at once; each thread matches with match data of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filtersvc/lists/PatternPrefilter.h"
#include "filtersvc/lists/PatternScanner.h"

namespace morvane {

enum class PatternOutcome {
  kNoMatch,
  kMatch,
  kError,  // the match itself failed (one of PCRE2's limits)
};

struct MatchSpan {
  size_t begin = 0;
  size_t end = 0;
};

class CompiledPattern {
 public:
  // Null when the text does not compile, with PCRE2's reason in `error` when given.
  // JIT-compiled where the machine allows it.
  static std::unique_ptr<CompiledPattern> Compile(std::string_view pattern,
                                                  std::string* error = nullptr);
  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  PatternOutcome Match(std::string_view subject, MatchSpan* matched) const;

 private:
  explicit CompiledPattern(void* code) : code_(code) {}
  void* code_;  // pcre2_code, owned
};

// Patterns in list order, each with the category number its entry carries (see FilterLists).
// Before a pattern runs, the grams of the literals it requires are looked up in the subject.
// Once indexed, one scan of a subject names the entries worth testing.
class PatternList {
 public:
  class Builder {
   public:
    void Add(std::string pattern, uint32_t category) {
      entries_.push_back(Entry{std::move(pattern), category});
    }
    size_t size() const { return entries_.size(); }
    PatternList Build() &&;

   private:
    friend class PatternList;
    struct Entry {
      std::string pattern;
      uint32_t category;
      // The entry's stretch of `requirements_`; empty when every subject must be tried.
      uint32_t requirementsBegin = 0;
      uint32_t requirementsEnd = 0;
      // Named as a candidate by a database scan only when it may match: grams add nothing.
      bool scanned = false;
    };
    std::vector<Entry> entries_;
  };

  PatternList() = default;
  PatternList(PatternList&&) noexcept;
  PatternList& operator=(PatternList&&) noexcept;
  ~PatternList();

  // Compiles the first `count` patterns now, so that the threads matching later do not. Before
  // the list is shared only.
  void CompileAhead(size_t count);
  // Builds the scanner of the list for the subjects given, with `texts` (see PatternScanner)
  // looked for beside it. Before the list is shared only.
  void Index(PatternScanner::Subjects subjects, const std::vector<std::string>& texts = {},
             PatternScanner::Engine engine = PatternScanner::Engine::kDatabase);
  // Sets `candidates` to the entries, ascending, that the subject may hit: those the scanner
  // names, or every entry of a list not indexed. The texts as PatternScanner::Scan.
  bool Candidates(const PatternSubject& subject, std::vector<uint32_t>& candidates,
                  std::vector<uint32_t>* texts = nullptr) const;

  size_t size() const { return entries_.size(); }
  const std::string& Pattern(size_t index) const { return entries_[index].pattern; }
  uint32_t Category(size_t index) const { return entries_[index].category; }
  // Tests the pattern at index against the subject. An empty pattern never hits, nor does one
  // that does not compile; the first thread to find that it does not names it in the debug
  // log, so each list names it once.
  PatternOutcome Test(size_t index, const PatternSubject& subject,
                      MatchSpan* matched = nullptr) const;
  size_t ByteSize() const;

 private:
  using Entry = Builder::Entry;
  void FreeCompiled();

  bool MayMatch(const Entry& entry, const PatternSubject& subject) const;
  // The compiled state of an entry, compiling it first if no thread has yet.
  uintptr_t Compiled(size_t index) const;

  std::vector<Entry> entries_;
  // Per entry, alternatives of required literals: a count, then that many grams; a subject
  // that holds every gram of one alternative may match.
  std::vector<Gram> requirements_;
  // Per entry: 0 until first compiled, 1 when it did not compile, else the CompiledPattern.
  // Set once by whichever reader compiles first.
  std::unique_ptr<std::atomic<uintptr_t>[]> compiled_;
  std::unique_ptr<const PatternScanner> scanner_;
};

}  // namespace morvane
