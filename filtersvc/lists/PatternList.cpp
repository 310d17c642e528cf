/*
 * Compiles list patterns with PCRE2 on first use and tests them against subjects, keeping one
 * atomic slot per entry for its compiled state. Build lays every entry's required-literal grams
 * into one shared array. Index and CompileAhead run while the list is still private. After that,
 * Candidates names the entries to try, and Test checks each one's grams and then its compiled
 * pattern. The slots are the only state written after sharing, each once by compare-and-swap, and
 * a compiled pattern lives until its list is destroyed or assigned over.
 */
#include "filtersvc/lists/PatternList.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include "foundation/LoggerUDP.h"

namespace morvane {
namespace {

// These slot states lie below any real object address, and FreeCompiled deletes only values above
// kDoesNotCompile.
constexpr uintptr_t kNotCompiled = 0;
constexpr uintptr_t kDoesNotCompile = 1;

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One whole-match pair is all the callers read.
pcre2_match_data* ThreadMatchData() {
  // Created once per thread on first use and freed when that thread ends. If creation fails, the
  // pointer stays null for that thread and every Match there reports kError.
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create(1, nullptr));
  return data.get();
}

// Casts back the untyped pointer that CompiledPattern holds.
pcre2_code* Code(void* code) {
  return static_cast<pcre2_code*>(code);
}

}  // namespace

std::unique_ptr<CompiledPattern> CompiledPattern::Compile(std::string_view pattern,
                                                          std::string* error) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The length is passed, so the pattern needs no terminator and may hold zero bytes; no compile
  // context is used.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_CASELESS | PCRE2_DOTALL, &errorCode, &errorOffset, nullptr);
  if (code == nullptr) {
    if (error != nullptr) {
      // The message is cut to the buffer's 256 code units, and the error reads the message, then "
      // at offset ", then the number.
      PCRE2_UCHAR message[256] = {};
      pcre2_get_error_message(errorCode, message, sizeof message);
      *error = reinterpret_cast<const char*>(message) + std::string(" at offset ") +
               std::to_string(errorOffset);
    }
    return nullptr;
  }
  // Without JIT (no support, or no executable memory) the interpreter runs the same pattern.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::unique_ptr<CompiledPattern>(new CompiledPattern(code));
}

CompiledPattern::~CompiledPattern() {
  pcre2_code_free(Code(code_));
}

PatternOutcome CompiledPattern::Match(std::string_view subject, MatchSpan* matched) const {
  static const char kEmpty[1] = "";
  // An empty view may carry a null data pointer, so a one-byte static string is passed instead and
  // PCRE2 always gets a valid address with length zero.
  auto text = reinterpret_cast<PCRE2_SPTR>(subject.data() != nullptr ? subject.data() : kEmpty);
  pcre2_match_data* data = ThreadMatchData();
  if (data == nullptr) return PatternOutcome::kError;
  // Matches from offset 0 with no options, so the first ovector pair spans the whole match.
  int rc = pcre2_match(Code(code_), text, subject.size(), 0, 0, data, nullptr);
  // The JIT's own stack is small; the interpreter gives the answer the pattern asks for.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(Code(code_), text, subject.size(), 0, PCRE2_NO_JIT, data, nullptr);
  }
  if (rc == PCRE2_ERROR_NOMATCH) return PatternOutcome::kNoMatch;
  // Any other negative code, such as a hit limit, is reported as kError rather than no match, so
  // callers can tell the two apart.
  if (rc < 0) return PatternOutcome::kError;
  if (matched != nullptr) {
    const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(data);
    *matched = MatchSpan{pairs[0], pairs[1]};
  }
  return PatternOutcome::kMatch;
}

// Consumes the builder. Each entry's required literals become alternatives laid end to end, each a
// count followed by that many grams. For required literals {"proxy", "unblocker"} the stretch is
// 3, pro, rox, oxy, then 4, unb, blo, ock, ker.
PatternList PatternList::Builder::Build() && {
  PatternList list;
  for (Entry& entry : entries_) {
    entry.requirementsBegin = static_cast<uint32_t>(list.requirements_.size());
    for (const std::string& literal : RequiredLiterals(entry.pattern)) {
      std::vector<Gram> grams = GramsOf(literal);
      list.requirements_.push_back(static_cast<Gram>(grams.size()));
      list.requirements_.insert(list.requirements_.end(), grams.begin(), grams.end());
    }
    entry.requirementsEnd = static_cast<uint32_t>(list.requirements_.size());
  }
  list.requirements_.shrink_to_fit();
  entries_.shrink_to_fit();
  list.entries_ = std::move(entries_);
  // Value-initialised, so every slot starts at kNotCompiled.
  list.compiled_ = std::make_unique<std::atomic<uintptr_t>[]>(list.entries_.size());
  return list;
}

PatternList::PatternList(PatternList&& other) noexcept
    : entries_(std::move(other.entries_)),
      requirements_(std::move(other.requirements_)),
      compiled_(std::move(other.compiled_)),
      scanner_(std::move(other.scanner_)) {
  // Leaves the source with no entries to match its now-null slot array, so its size is zero and
  // its destructor frees nothing.
  other.entries_.clear();
}

PatternList& PatternList::operator=(PatternList&& other) noexcept {
  if (this != &other) {
    // The compiled patterns of the list being replaced are freed first; the self-move check keeps
    // a list from freeing patterns it is about to keep.
    FreeCompiled();
    entries_ = std::move(other.entries_);
    requirements_ = std::move(other.requirements_);
    compiled_ = std::move(other.compiled_);
    scanner_ = std::move(other.scanner_);
    other.entries_.clear();
  }
  return *this;
}

PatternList::~PatternList() {
  FreeCompiled();
}

void PatternList::FreeCompiled() {
  if (compiled_ == nullptr) return;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Acquire pairs with the compare-and-swap in Compiled, so a pointer published by another
    // thread is seen fully built.
    uintptr_t state = compiled_[i].load(std::memory_order_acquire);
    if (state > kDoesNotCompile) delete reinterpret_cast<CompiledPattern*>(state);
  }
  compiled_.reset();
}

bool PatternList::MayMatch(const Entry& entry, const PatternSubject& subject) const {
  // An entry with no known literal is always tried.
  if (entry.scanned || entry.requirementsBegin == entry.requirementsEnd) return true;
  const SubjectGrams& grams = subject.Grams();
  // Alternatives are tried in order, and the first whose every gram is in the subject's set
  // passes. A hash collision can pass a subject that lacks the literal, so true only means the
  // pattern must still run.
  for (uint32_t at = entry.requirementsBegin; at < entry.requirementsEnd;) {
    const uint32_t count = requirements_[at++];
    bool all = true;
    for (uint32_t i = 0; i < count && all; ++i) all = grams.Contains(requirements_[at + i]);
    if (all) return true;
    at += count;
  }
  return false;
}

uintptr_t PatternList::Compiled(size_t index) const {
  std::atomic<uintptr_t>& slot = compiled_[index];
  uintptr_t state = slot.load(std::memory_order_acquire);
  if (state != kNotCompiled) return state;
  const std::string& pattern = entries_[index].pattern;
  std::string error;
  std::unique_ptr<CompiledPattern> compiled = CompiledPattern::Compile(pattern, &error);
  // Threads racing here may each compile, but only one result is published.
  const uintptr_t mine = compiled ? reinterpret_cast<uintptr_t>(compiled.get()) : kDoesNotCompile;
  // Publishes only over kNotCompiled. On failure, state receives the winner's value and the local
  // unique_ptr frees this thread's copy.
  if (slot.compare_exchange_strong(state, mine, std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    if (!compiled) {
      WriteDebugLog("Filter pattern does not compile: " + pattern + " (" + error + ")");
    }
    // The slot now owns the pattern, and FreeCompiled deletes it.
    compiled.release();
    return mine;
  }
  return state;  // another thread was first: its pattern is used and this one freed
}

void PatternList::CompileAhead(size_t count) {
  for (size_t index = 0; index < std::min(count, entries_.size()); ++index) {
    // Empty patterns are skipped, as Test never compiles them.
    if (!entries_[index].pattern.empty()) Compiled(index);
  }
}

void PatternList::Index(PatternScanner::Subjects subjects, const std::vector<std::string>& texts,
                        PatternScanner::Engine engine) {
  std::vector<std::string_view> patterns;
  patterns.reserve(entries_.size());
  // Pushed in list order, so the scanner's pattern numbers are entry indices.
  for (const Entry& entry : entries_) patterns.push_back(entry.pattern);
  scanner_ = std::make_unique<const PatternScanner>(patterns, texts, subjects, engine);
  for (uint32_t index = 0; index < entries_.size(); ++index) {
    // Entries the scanner covers skip the gram check in MayMatch.
    entries_[index].scanned = scanner_->Scans(index);
  }
}

bool PatternList::Candidates(const PatternSubject& subject, std::vector<uint32_t>& candidates,
                             std::vector<uint32_t>* texts) const {
  if (scanner_) return scanner_->Scan(subject, candidates, texts);
  // Without a scanner, every index from 0 to size-1 is a candidate, and false is returned.
  candidates.resize(entries_.size());
  for (uint32_t index = 0; index < candidates.size(); ++index) candidates[index] = index;
  return false;
}

PatternOutcome PatternList::Test(size_t index, const PatternSubject& subject,
                                 MatchSpan* matched) const {
  const Entry& entry = entries_[index];
  // Checked before Compiled, so an empty pattern never reaches PCRE2 or the log.
  if (entry.pattern.empty()) return PatternOutcome::kNoMatch;
  const uintptr_t state = Compiled(index);
  if (state == kDoesNotCompile) return PatternOutcome::kNoMatch;
  // Grams are checked only after compilation, so a pattern is compiled, and logged if bad, on its
  // first test even when the subject rules it out.
  if (!MayMatch(entry, subject)) return PatternOutcome::kNoMatch;
  return reinterpret_cast<const CompiledPattern*>(state)->Match(subject.text(), matched);
}

size_t PatternList::ByteSize() const {
  // An estimate made of the entry and gram array capacities, one slot word per entry, and the heap
  // text of patterns whose capacity exceeds 15 plus a terminator; shorter strings count as held
  // inside the entry.
  size_t size = entries_.capacity() * sizeof(Entry) + entries_.size() * sizeof(uintptr_t) +
                requirements_.capacity() * sizeof(Gram);
  for (const Entry& entry : entries_) {
    if (entry.pattern.capacity() > 15) size += entry.pattern.capacity() + 1;
  }
  return size;
}

}  // namespace morvane
