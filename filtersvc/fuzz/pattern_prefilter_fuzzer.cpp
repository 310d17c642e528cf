// The pattern prefilter against PCRE2 alone: the input is a list pattern, a zero byte and a
// subject. PCRE2, with the options of the list patterns, decides; where it finds a match, the
// match holds one of the pattern's required literals, the subject's grams hold all grams of
// one of them, the pattern's list admits the subject and matches it, and a scan of the subject
// by the list's database or literal index names the pattern; where it finds none, the list
// matches nothing either.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/PatternList.h"
#include "filtersvc/lists/PatternPrefilter.h"
#include "filtersvc/lists/PatternScanner.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace morvane;
using platform::testing::FuzzRequire;

// Enough for any pattern a list holds; a pattern that needs more says nothing here.
constexpr uint32_t kMatchLimit = 100000;

struct Pcre2Free {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

enum class Oracle { kNoMatch, kMatch, kNoAnswer };

// PCRE2 alone, as the list patterns are compiled; the match's span when there is one.
Oracle Pcre2Match(std::string_view pattern, std::string_view subject, MatchSpan& span) {
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, Pcre2Free> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_CASELESS | PCRE2_DOTALL, &error, &errorOffset, nullptr));
  if (!code) return Oracle::kNoAnswer;
  std::unique_ptr<pcre2_match_data, Pcre2Free> data(pcre2_match_data_create(1, nullptr));
  std::unique_ptr<pcre2_match_context, Pcre2Free> context(pcre2_match_context_create(nullptr));
  pcre2_set_match_limit(context.get(), kMatchLimit);
  static const char kEmpty[1] = "";
  const int rc = pcre2_match(
      code.get(), reinterpret_cast<PCRE2_SPTR>(subject.empty() ? kEmpty : subject.data()),
      subject.size(), 0, 0, data.get(), context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return Oracle::kNoMatch;
  if (rc < 0) return Oracle::kNoAnswer;
  const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(data.get());
  span = MatchSpan{pairs[0], pairs[1]};
  return Oracle::kMatch;
}

bool HoldsAllGrams(const SubjectGrams& grams, const std::string& literal) {
  const std::vector<Gram> needed = GramsOf(literal);
  return std::all_of(needed.begin(), needed.end(),
                     [&grams](Gram gram) { return grams.Contains(gram); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const std::string pattern(input.TakeUntilZero());
  const std::string_view subject = input.Rest();
  // An empty entry never hits, whatever PCRE2 would make of it.
  if (pattern.empty()) return 0;

  MatchSpan span;
  const Oracle oracle = Pcre2Match(pattern, subject, span);
  if (oracle == Oracle::kNoAnswer) return 0;

  PatternList::Builder builder;
  builder.Add(pattern, 0);
  const PatternList list = std::move(builder).Build();
  const PatternOutcome outcome = list.Test(0, PatternSubject(subject));

  if (oracle == Oracle::kNoMatch) {
    FuzzRequire(outcome != PatternOutcome::kMatch, "the list matches only where PCRE2 does");
    return 0;
  }
  const std::vector<std::string> literals = RequiredLiterals(pattern);
  if (!literals.empty()) {
    const std::string_view matched = subject.substr(span.begin, span.end - span.begin);
    FuzzRequire(std::any_of(literals.begin(), literals.end(),
                            [matched](const std::string& literal) {
                              return FindFolded(matched, literal) != std::string_view::npos;
                            }),
                "a match holds one of the required literals");
    const SubjectGrams grams(subject);
    FuzzRequire(
        std::any_of(literals.begin(), literals.end(),
                    [&grams](const std::string& literal) { return HoldsAllGrams(grams, literal); }),
        "the subject's grams hold those of a required literal");
  }
  FuzzRequire(outcome == PatternOutcome::kMatch, "the prefilter admits what PCRE2 matches");
  using Engine = PatternScanner::Engine;
  using Subjects = PatternScanner::Subjects;
  for (auto [engine, subjects] : {std::pair{Engine::kDatabase, Subjects::kShort},
                                  std::pair{Engine::kDatabase, Subjects::kPages},
                                  std::pair{Engine::kLiteralIndex, Subjects::kShort}}) {
    PatternList::Builder indexedBuilder;
    indexedBuilder.Add(pattern, 0);
    PatternList indexed = std::move(indexedBuilder).Build();
    indexed.Index(subjects, {}, engine);
    const PatternSubject walked(subject);
    std::vector<uint32_t> candidates;
    indexed.Candidates(walked, candidates);
    FuzzRequire(candidates == std::vector<uint32_t>{0}, "the scan names what PCRE2 matches");
    FuzzRequire(indexed.Test(0, walked) == PatternOutcome::kMatch,
                "an entry the scan names is tested as before");
  }
  return 0;
}
