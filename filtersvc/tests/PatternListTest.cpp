/*
 * Tests PatternList and PatternScanner against plain per-pattern answers. They check that the
 * literals pulled from a pattern are ones every match must contain, and that Test on a list entry
 * gives the same outcome as compiling and matching that pattern alone. They also check that, after
 * Index, the candidates a scan returns, filtered through Test, give exactly the hits and first
 * span that testing every entry in order gives, for each engine and kind of subject. Random
 * subjects come from fixed seeds, so each run sees the same texts.
 */
#include "filtersvc/lists/PatternList.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/PatternPrefilter.h"
#include "filtersvc/lists/PatternScanner.h"
#include "filtersvc/web/FoldedPage.h"

namespace morvane {
namespace {

using ::testing::ElementsAreArray;

// Adds `count` random texts of up to `longest` characters of the alphabet.
void AddRandomTexts(std::vector<std::string>& texts, unsigned seed, std::string_view alphabet,
                    int count, int longest) {
  // A fixed seed makes each call build the same texts, so a failing subject can be reproduced.
  std::mt19937 random(seed);
  for (int round = 0; round < count; ++round) {
    std::string text;
    // The length falls in [0, longest]; with longest 8 it is random() % 9, so empty texts are
    // produced too.
    const int size = static_cast<int>(random() % (longest + 1));
    // The alphabet must not be empty, or the modulo divides by zero.
    for (int i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
}

using Engine = PatternScanner::Engine;
using Subjects = PatternScanner::Subjects;

// Entries that returned kMatch, plus the span of the first of them.
struct Hits {
  std::vector<uint32_t> entries;  // in list order
  MatchSpan first;
  // The first span is compared only when something hit, since it stays default-constructed
  // otherwise.
  bool operator==(const Hits& other) const {
    return entries == other.entries &&
           (entries.empty() || (first.begin == other.first.begin && first.end == other.first.end));
  }
};

// Every entry the subject hits, from the given entries in order, and the first one's span: the
// first hit and any count follow from these.
Hits HitsAmong(const PatternList& list, std::string_view text,
               const std::vector<uint32_t>& entries) {
  const PatternSubject subject(text);
  Hits hits;
  for (uint32_t index : entries) {
    MatchSpan span;
    // Any outcome other than kMatch drops the entry; the span is filled only for the entry kept as
    // first.
    if (list.Test(index, subject, &span) != PatternOutcome::kMatch) continue;
    // The first hit depends on the order of `entries`, which is why scanned candidates must be
    // sorted.
    if (hits.entries.empty()) hits.first = span;
    hits.entries.push_back(index);
  }
  return hits;
}

Hits WalkedHits(const PatternList& list, std::string_view text) {
  // Every index from 0 to size() - 1 in order: the reference each scan is compared against.
  std::vector<uint32_t> every(list.size());
  for (uint32_t index = 0; index < every.size(); ++index) every[index] = index;
  return HitsAmong(list, text, every);
}

Hits ScannedHits(const PatternList& list, std::string_view text) {
  std::vector<uint32_t> candidates;
  // Candidates may name entries that then fail Test, but it must not leave out any entry that
  // would match.
  list.Candidates(PatternSubject(text), candidates);
  EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end())) << text;
  return HitsAmong(list, text, candidates);
}

PatternList ListOf(const std::vector<std::string>& patterns) {
  PatternList::Builder builder;
  for (const std::string& pattern : patterns) builder.Add(pattern, 0);
  return std::move(builder).Build();
}

TEST(PatternListTest, RequiredLiteralsAreThoseEveryMatchHolds) {
  struct Case {
    const char* pattern;
    std::vector<std::string> literals;
  };
  // Literals come back lower-cased, one per alternation branch, and an optional or repeated part
  // ends a literal. An empty list means the entry is tried on every subject.
  const std::vector<Case> cases = {
      {"Porn", {"porn"}},
      {"p[o0]rn", {"rn"}},
      {"(free|best)bets?", {"free", "best"}},
      {"sex.*cam", {"sex"}},
      {"casino\\.com", {"casino.com"}},
      {"colou?r", {"colo"}},
      {"abc+d", {"abc"}},
      {"[a-z]+tube\\d*", {"tube"}},
      {"\\bsex\\b", {"sex"}},
      {"(a|b)?cde", {"cde"}},
      {"(?:xx|yyy){2}z", {"xx", "yyy"}},
      {"a{0}bc", {"bc"}},
      // Not read plainly, or no literal every match needs: always tried.
      {"(?i)abc", {}},
      {"abc|", {}},
      {"\\x41bc", {}},
      {"a{,3}bc", {}},
      {"(abc", {}},
      {"[[:alpha:]]x", {}},
      {".*", {}},
  };
  for (const Case& c : cases) {
    // ElementsAreArray also checks the order of the literals.
    EXPECT_THAT(RequiredLiterals(c.pattern), ElementsAreArray(c.literals)) << c.pattern;
  }
}

// The look before a pattern runs never turns away a subject the pattern matches.
TEST(PatternListTest, LookingForLiteralsFirstGivesThePatternsOwnAnswers) {
  const std::vector<std::string> patterns = {
      "abc+d", "ab{2}c",      "(ab)+c", "a.c",     "A[BC]d",     "^ab",     "cd$",
      "x|yz",  "[]x]yz",      "[^a]bc", "\\.a\\.", "(a(b(c)))d", "colou?r", "\\bab\\b",
      "a\\sb", "(?:ab|cd)+x", "b{2,}a", "d\\d?c",  "\\x61b",     "z?y?x",   "[a-c]{2}d"};
  PatternList::Builder builder;
  for (const std::string& pattern : patterns) builder.Add(pattern, 0);
  const PatternList list = std::move(builder).Build();

  // Texts that some patterns match, then random ones over the patterns' letters.
  std::vector<std::string> subjects = {"xabccdx", "abbc",   "ababc", "aXc",   "aBd",   "abq",
                                       "qcd",     "yz",     "]yz",   "xbc",   ".a.",   "abcd",
                                       "color",   "colour", "a b",   "cdabx", "bba",   "d1c",
                                       "x",       "acd",    "ABCD",  "zzyx",  "bbbba", "abcabd"};
  // Adds 4000 texts of up to 8 characters from the patterns' letters, seed 11.
  AddRandomTexts(subjects, 11, "abcdABxyz.] 1", 4000, 8);
  for (const std::string& subject : subjects) {
    const PatternSubject walked(subject);
    for (size_t i = 0; i < patterns.size(); ++i) {
      // The expected outcome comes from the pattern compiled on its own, with no list or prefilter
      // in front.
      const PatternOutcome expected =
          CompiledPattern::Compile(patterns[i])->Match(subject, nullptr);
      ASSERT_EQ(list.Test(i, walked), expected) << patterns[i] << " on \"" << subject << "\"";
    }
  }
}

TEST(PatternListTest, EmptyAndFaultyPatternsNeverHit) {
  PatternList::Builder builder;
  // An empty pattern and one that does not compile sit before a good entry, so indices 0 and 1
  // must not disturb index 2.
  builder.Add("", 0);
  builder.Add("(unclosed", 0);
  builder.Add("fine", 0);
  const PatternList list = std::move(builder).Build();
  for (const char* subject : {"fine", "nothing alike", "(unclosed", ""}) {
    // Even the empty subject gets kNoMatch from the empty pattern.
    EXPECT_EQ(list.Test(0, PatternSubject(subject)), PatternOutcome::kNoMatch);
    EXPECT_EQ(list.Test(1, PatternSubject(subject)), PatternOutcome::kNoMatch);
  }
  MatchSpan span;
  // The match ignores case, since "fine" hits "FINE". The span is in bytes, with an exclusive end:
  // "FINE" starts at 3, so it ends at 7.
  EXPECT_EQ(list.Test(2, PatternSubject("so FINE here"), &span), PatternOutcome::kMatch);
  EXPECT_EQ(span.begin, 3u);
  EXPECT_EQ(span.end, 7u);
}

// Entries a database takes exactly, as a prefilter, or not at all (run alone) interleave; the
// scan must name every entry the plain walk finds, so first hits, spans and counts agree.
TEST(PatternListTest, OneScanFindsWhatTheWalkOfEveryEntryFinds) {
  // The patterns mix back-references, lookarounds, empty and broken patterns, byte and code point
  // escapes, anchors, an embedded NUL and case flags, so some entries a database takes exactly,
  // some as a prefilter and some not at all.
  const std::vector<std::string> patterns = {
      "abc",
      "(a)\\1",
      "\\Qx.y\\E",
      "(?<=q)r",
      "",
      "(x",
      "a*",
      "^$",
      "\\xe9t\\xe9",
      "caf\xc3\xa9",
      "\\x{100}",
      "x{0}",
      "(?-i)ABC",
      "a++b",
      "(?>ab)c",
      "\\h",
      "[[:alpha:]]z",
      "\\bfoo\\b",
      "sex.*cam",
      "\\d{3}",
      "(?m)^b",
      "c\\Z",
      "a$",
      std::string("z\0z", 3),
      "[\x80-\xff]q",
      "\\s\\S",
      "bar|(?=baz)",
      "(?i)QR",
      "foo(?!bar)",
      "\\p{L}x",
      "rq",
      "(?<!c)ab",
      "abc(",
      "\\Bq",
      "y?",
  };
  std::vector<std::string> subjects = {"abc",
                                       "aa",
                                       "AA",
                                       "x.y",
                                       "xzy",
                                       "qr",
                                       "",
                                       "\xe9t\xe9",
                                       "\xc9T\xc9",
                                       "caf\xc3\xa9",
                                       "CAF\xc3\xa9",
                                       "ABC",
                                       "abc",
                                       "aab",
                                       "abc FOO",
                                       "a\xa0"
                                       "b",
                                       "123",
                                       "sexycam",
                                       "a\nb",
                                       "c\n",
                                       "a\n",
                                       std::string("z\0z", 3),
                                       "\xe0q",
                                       "a b",
                                       "baz",
                                       "foobar",
                                       "foobaz",
                                       "\xe9x",
                                       "cab",
                                       "xab",
                                       "aqb",
                                       "\t",
                                       "ZRQ",
                                       "y"};
  // The NUL is appended separately, because inside the string literal it would end the alphabet;
  // this adds 3000 texts of up to 11 bytes, seed 7.
  AddRandomTexts(subjects, 7, std::string("abcqrxyzABQ .\n\xe9\xa0\t1") + '\0', 3000, 11);
  for (Engine engine : {Engine::kDatabase, Engine::kLiteralIndex}) {
    for (Subjects kind : {Subjects::kShort, Subjects::kPages}) {
      // A fresh list is built for each engine and subject kind, so no index from an earlier round
      // is reused.
      PatternList list = ListOf(patterns);
      // No side texts are given; only the patterns are indexed.
      list.Index(kind, {}, engine);
      for (const std::string& subject : subjects) {
        ASSERT_EQ(ScannedHits(list, subject), WalkedHits(list, subject))
            << "engine " << static_cast<int>(engine) << ", subjects " << static_cast<int>(kind)
            << " on \"" << subject << "\"";
      }
    }
  }
}

TEST(PatternListTest, AListPastTheCompileLimitIsIndexedByItsLiterals) {
  std::vector<std::string> patterns;
  // Builds kDatabaseLimit + 1 patterns, one past the limit, then adds a back-reference that no
  // literal can prefilter.
  for (size_t i = 0; i <= PatternScanner::kDatabaseLimit; ++i) {
    patterns.push_back("w" + std::to_string(i) + "x");
  }
  patterns.push_back("(a)\\1");
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  // Asking for the database past the limit yields the literal index instead.
  EXPECT_EQ(PatternScanner(views, {}, Subjects::kShort, Engine::kDatabase).engine(),
            Engine::kLiteralIndex);
  // Cut down to 100 entries, the requested database engine is kept when Hyperscan is available.
  views.resize(100);
#ifdef MORVANE_HAVE_HYPERSCAN
  EXPECT_EQ(PatternScanner(views, {}, Subjects::kShort, Engine::kDatabase).engine(),
            Engine::kDatabase);
#endif

  PatternList list = ListOf(patterns);
  list.Index(Subjects::kShort);
  // The subjects include an upper-case one and one that only nearly matches, and scan and walk
  // must agree on each.
  for (const char* subject : {"w20000x", "W123X w7x", "w20001", "xaax", "nothing"}) {
    EXPECT_EQ(ScannedHits(list, subject), WalkedHits(list, subject)) << subject;
  }
}

// Texts a database holds are found exactly: letters A-Z folded, "?" any one byte.
TEST(PatternListTest, TextsScannedBesideThePatternsAreFoundExactly) {
  // The texts use "?" as a one-byte wildcard, and their regex metacharacters count as plain bytes.
  // The empty text is also included.
  const std::vector<std::string> texts = {"Hello",     "wor?d", "",    "??", "a.b", "caf\xe9",
                                          "\xc9t\xc9", "x*y",   "?z?", "(q", "\\d"};
  std::vector<std::string> pages = {"",    "h",       "HELLO there", "WORLD",     "wor\nd", "a.b",
                                    "axb", "caf\xe9", "CAF\xc9",     "\xe9t\xe9", "x*y",    "xxy",
                                    "az",  "zz",      "(Q",          "\\d",       "5"};
  AddRandomTexts(pages, 5, "heloHELwrdz?.\xe9\xc9(q\\", 2000, 9);
  // One pattern plus the texts, so found indices refer to the texts, not to the patterns.
  const PatternScanner scanner({"abc"}, texts, Subjects::kPages, Engine::kDatabase);
  for (const std::string& page : pages) {
    std::vector<uint32_t> candidates, found;
    const PatternSubject subject(page);
    // A false return is allowed only when no database could be built; the whole test then ends
    // here.
    if (!scanner.Scan(subject, candidates, &found)) {
      EXPECT_EQ(scanner.engine(), Engine::kLiteralIndex);
      return;
    }
    std::vector<uint32_t> expected;
    for (uint32_t index = 0; index < texts.size(); ++index) {
      // The expected text indices come from FoldedPage::ContainsWild, in text order, so `found`
      // must match both the set and its order.
      if (FoldedPage(page).ContainsWild(texts[index])) expected.push_back(index);
    }
    ASSERT_EQ(found, expected) << "\"" << page << "\"";
  }
}

}  // namespace
}  // namespace morvane
