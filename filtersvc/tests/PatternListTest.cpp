#include "filtersvc/lists/PatternList.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/PatternPrefilter.h"

namespace morvane {
namespace {

using ::testing::ElementsAreArray;

TEST(PatternListTest, RequiredLiteralsAreThoseEveryMatchHolds) {
  struct Case {
    const char* pattern;
    std::vector<std::string> literals;
  };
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
  std::mt19937 random(11);
  const std::string alphabet = "abcdABxyz.] 1";
  for (int round = 0; round < 4000; ++round) {
    std::string subject;
    const int size = static_cast<int>(random() % 9);
    for (int i = 0; i < size; ++i) subject += alphabet[random() % alphabet.size()];
    subjects.push_back(subject);
  }
  for (const std::string& subject : subjects) {
    const PatternSubject walked(subject);
    for (size_t i = 0; i < patterns.size(); ++i) {
      const PatternOutcome expected =
          CompiledPattern::Compile(patterns[i])->Match(subject, nullptr);
      ASSERT_EQ(list.Test(i, walked), expected) << patterns[i] << " on \"" << subject << "\"";
    }
  }
}

TEST(PatternListTest, EmptyAndFaultyPatternsNeverHit) {
  PatternList::Builder builder;
  builder.Add("", 0);
  builder.Add("(unclosed", 0);
  builder.Add("fine", 0);
  const PatternList list = std::move(builder).Build();
  for (const char* subject : {"fine", "nothing alike", "(unclosed", ""}) {
    EXPECT_EQ(list.Test(0, PatternSubject(subject)), PatternOutcome::kNoMatch);
    EXPECT_EQ(list.Test(1, PatternSubject(subject)), PatternOutcome::kNoMatch);
  }
  MatchSpan span;
  EXPECT_EQ(list.Test(2, PatternSubject("so FINE here"), &span), PatternOutcome::kMatch);
  EXPECT_EQ(span.begin, 3u);
  EXPECT_EQ(span.end, 7u);
}

}  // namespace
}  // namespace morvane
