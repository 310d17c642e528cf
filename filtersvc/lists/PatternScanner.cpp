#include "filtersvc/lists/PatternScanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

#ifdef MORVANE_HAVE_HYPERSCAN
#include <hs/hs.h>

#include <atomic>
#include <mutex>
#endif

namespace morvane {

#ifdef MORVANE_HAVE_HYPERSCAN
namespace {

constexpr unsigned kExactFlags = HS_FLAG_CASELESS | HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH;
// A failed compile names the entry at fault, which then runs alone; this many tries at most.
constexpr int kCompileTries = 16;

// One scratch space grown for every database ever built, cloned by each thread that scans: a
// thread's clone is good for every database built before it was made, so one a reload swaps in
// while the thread scans never finds it too small.
class ScratchSpaces {
 public:
  bool GrowFor(const hs_database_t* database) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hs_alloc_scratch(database, &prototype_) != HS_SUCCESS) return false;
    version_.fetch_add(1, std::memory_order_release);
    return true;
  }

  hs_scratch_t* ThreadScratch() {
    struct Held {
      hs_scratch_t* scratch = nullptr;
      uint64_t version = 0;
      ~Held() { hs_free_scratch(scratch); }
    };
    thread_local Held held;
    if (held.version != version_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      hs_free_scratch(held.scratch);
      held.scratch = nullptr;
      if (hs_clone_scratch(prototype_, &held.scratch) != HS_SUCCESS) {
        held.version = 0;
        return nullptr;
      }
      held.version = version_.load(std::memory_order_relaxed);
    }
    return held.scratch;
  }

 private:
  std::mutex mutex_;
  hs_scratch_t* prototype_ = nullptr;  // kept for the life of the process
  std::atomic<uint64_t> version_{0};
};

ScratchSpaces& Scratch() {
  static ScratchSpaces* spaces = new ScratchSpaces;
  return *spaces;
}

enum class Intake { kExact, kPrefilter, kAlone };

// Exactly where Hyperscan takes the pattern as PCRE2 reads it, as a prefilter where it takes
// only an approximation, else not at all. A pattern that may match the empty text is a
// candidate anywhere; one with a zero byte would be cut short by the C string.
Intake IntakeOf(const std::string& pattern) {
  if (pattern.find('\0') != std::string::npos) return Intake::kAlone;
  for (Intake intake : {Intake::kExact, Intake::kPrefilter}) {
    const unsigned flags = intake == Intake::kExact ? kExactFlags : kExactFlags | HS_FLAG_PREFILTER;
    hs_expr_info_t* info = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_expression_info(pattern.c_str(), flags, &info, &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      continue;
    }
    const bool empty = info->min_width == 0;
    std::free(info);
    return empty ? Intake::kAlone : intake;
  }
  return Intake::kAlone;
}

// A text as an expression: letters caseless, the rest as itself, but for "?" as any one byte
// where `wild`.
std::string TextExpression(std::string_view text, bool wild) {
  static const char kHex[] = "0123456789abcdef";
  std::string expression;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '?' && wild) {
      expression += '.';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      expression += c;
    } else {
      expression += "\\x";
      expression += kHex[byte >> 4];
      expression += kHex[byte & 15];
    }
  }
  return expression;
}

struct Found {
  uint32_t patternCount;
  std::vector<uint32_t>* candidates;
  std::vector<uint32_t>* texts;
};

int OnMatch(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  auto* found = static_cast<Found*>(context);
  if (id < found->patternCount) {
    found->candidates->push_back(id);
  } else if (found->texts != nullptr) {
    found->texts->push_back(id - found->patternCount);
  }
  return 0;
}

}  // namespace

struct PatternScanner::Database {
  hs_database_t* database = nullptr;
  ~Database() { hs_free_database(database); }
};

bool PatternScanner::BuildDatabase(const std::vector<std::string_view>& patterns,
                                   const std::vector<std::string>& texts, Subjects subjects) {
  std::vector<std::string> expressions;
  std::vector<unsigned> flags, ids;
  for (size_t index = 0; index < patterns.size(); ++index) {
    if (patterns[index].empty()) continue;  // never hits
    if (subjects == Subjects::kShort) {
      const std::vector<std::string> literals = RequiredLiterals(patterns[index]);
      for (const std::string& literal : literals) {
        expressions.push_back(TextExpression(literal, false));
        flags.push_back(kExactFlags);
        ids.push_back(static_cast<unsigned>(index));
      }
      if (!literals.empty()) continue;
    }
    std::string pattern(patterns[index]);
    const Intake intake = IntakeOf(pattern);
    if (intake == Intake::kAlone) {
      always_.push_back(static_cast<uint32_t>(index));
      continue;
    }
    expressions.push_back(std::move(pattern));
    flags.push_back(intake == Intake::kExact ? kExactFlags : kExactFlags | HS_FLAG_PREFILTER);
    ids.push_back(static_cast<unsigned>(index));
  }
  for (size_t index = 0; index < texts.size(); ++index) {
    if (texts[index].empty()) continue;  // found nowhere
    expressions.push_back(TextExpression(texts[index], true));
    flags.push_back(kExactFlags);
    ids.push_back(static_cast<unsigned>(patterns.size() + index));
  }
  if (expressions.empty()) return false;
  for (int tries = 0; tries < kCompileTries; ++tries) {
    std::vector<const char*> strings;
    for (const std::string& expression : expressions) strings.push_back(expression.c_str());
    hs_database_t* database = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(strings.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(strings.size()), HS_MODE_BLOCK, nullptr, &database,
                         &error) == HS_SUCCESS) {
      if (!Scratch().GrowFor(database)) {
        hs_free_database(database);
        return false;
      }
      database_ = std::make_unique<Database>();
      database_->database = database;
      std::sort(always_.begin(), always_.end());
      return true;
    }
    const int at = error->expression;
    hs_free_compile_error(error);
    // A text is plain enough that it cannot be at fault; a whole-database failure ends here.
    if (at < 0 || ids[at] >= patterns.size()) return false;
    // The entry's other expressions may stay: a candidate named twice is tested once.
    always_.push_back(ids[at]);
    expressions.erase(expressions.begin() + at);
    flags.erase(flags.begin() + at);
    ids.erase(ids.begin() + at);
  }
  return false;
}

#else

struct PatternScanner::Database {};

bool PatternScanner::BuildDatabase(const std::vector<std::string_view>&,
                                   const std::vector<std::string>&, Subjects) {
  return false;
}

#endif

PatternScanner::PatternScanner(const std::vector<std::string_view>& patterns,
                               const std::vector<std::string>& texts, Subjects subjects,
                               Engine engine)
    : patternCount_(static_cast<uint32_t>(patterns.size())) {
  if (engine == Engine::kDatabase && patterns.size() <= kDatabaseLimit &&
      BuildDatabase(patterns, texts, subjects)) {
    return;
  }
  always_.clear();
  BuildIndex(patterns);
}

PatternScanner::~PatternScanner() = default;

void PatternScanner::BuildIndex(const std::vector<std::string_view>& patterns) {
  // Each alternative of an entry's required literals is keyed by its rarest gram: a subject
  // that holds the alternative holds every one of its grams.
  struct Keyed {
    uint32_t entry;
    std::vector<Gram> grams;
  };
  std::vector<Keyed> alternatives;
  std::vector<uint32_t> seen(size_t{64} * SubjectGrams::kWords);
  for (size_t index = 0; index < patterns.size(); ++index) {
    if (patterns[index].empty()) continue;
    const std::vector<std::string> literals = RequiredLiterals(patterns[index]);
    if (literals.empty()) {
      always_.push_back(static_cast<uint32_t>(index));
      continue;
    }
    for (const std::string& literal : literals) {
      alternatives.push_back(Keyed{static_cast<uint32_t>(index), GramsOf(literal)});
      for (Gram gram : alternatives.back().grams) ++seen[gram];
    }
  }
  std::vector<Gram> keys;
  keys.reserve(alternatives.size());
  bucketStarts_.assign(seen.size() + 1, 0);
  for (const Keyed& alternative : alternatives) {
    const Gram key = *std::min_element(alternative.grams.begin(), alternative.grams.end(),
                                       [&](Gram a, Gram b) { return seen[a] < seen[b]; });
    keys.push_back(key);
    ++bucketStarts_[key + 1];
    keyed_[key >> 6] |= uint64_t{1} << (key & 63);
  }
  for (size_t gram = 1; gram < bucketStarts_.size(); ++gram) {
    bucketStarts_[gram] += bucketStarts_[gram - 1];
  }
  indexed_.resize(alternatives.size());
  std::vector<uint32_t> next(bucketStarts_.begin(), bucketStarts_.end() - 1);
  for (size_t i = 0; i < alternatives.size(); ++i)
    indexed_[next[keys[i]]++] = alternatives[i].entry;
}

void PatternScanner::IndexCandidates(const SubjectGrams& grams,
                                     std::vector<uint32_t>& candidates) const {
  for (size_t word = 0; word < SubjectGrams::kWords; ++word) {
    for (uint64_t bits = grams.Word(word) & keyed_[word]; bits != 0; bits &= bits - 1) {
      const size_t gram = word * 64 + static_cast<size_t>(std::countr_zero(bits));
      candidates.insert(candidates.end(), indexed_.begin() + bucketStarts_[gram],
                        indexed_.begin() + bucketStarts_[gram + 1]);
    }
  }
}

// An entry may be named more than once (by several of its literals, or alone as well after
// a failed compile); it is tested once.
void PatternScanner::AddAlways(std::vector<uint32_t>& candidates) const {
  std::sort(candidates.begin(), candidates.end());
  const size_t middle = candidates.size();
  candidates.insert(candidates.end(), always_.begin(), always_.end());
  std::inplace_merge(candidates.begin(), candidates.begin() + middle, candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

bool PatternScanner::Scans(uint32_t index) const {
  return database_ && !std::binary_search(always_.begin(), always_.end(), index);
}

bool PatternScanner::Scan(const PatternSubject& subject, std::vector<uint32_t>& candidates,
                          std::vector<uint32_t>* texts) const {
  candidates.clear();
  if (texts != nullptr) texts->clear();
#ifdef MORVANE_HAVE_HYPERSCAN
  if (database_) {
    const std::string_view text = subject.text();
    Found found{patternCount_, &candidates, texts};
    static const char kEmpty[1] = "";
    hs_scratch_t* scratch = Scratch().ThreadScratch();
    if (scratch != nullptr && text.size() <= UINT32_MAX &&
        hs_scan(database_->database, text.empty() ? kEmpty : text.data(),
                static_cast<unsigned>(text.size()), 0, scratch, OnMatch, &found) == HS_SUCCESS) {
      AddAlways(candidates);
      if (texts == nullptr) return false;
      std::sort(texts->begin(), texts->end());
      return true;
    }
    // Out of memory, or a subject past 4 GB: every entry is a candidate.
    candidates.clear();
    for (uint32_t index = 0; index < patternCount_; ++index) candidates.push_back(index);
    return false;
  }
#endif
  IndexCandidates(subject.Grams(), candidates);
  AddAlways(candidates);
  return false;
}

}  // namespace morvane
