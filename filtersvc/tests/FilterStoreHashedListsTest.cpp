/*
 * Tests FoldedTextTable, a table of texts found with the letters A to Z folded, and the host
 * matching that IsBlockedHost and MatchAllowedDomainSuffix do over lists put in force by
 * PublishLists. The parameterised suite runs each table test twice: once with a builder that keeps
 * the texts it reports, once with one that answers by fingerprint alone and reports an empty text.
 * Tables are filled through FoldedTextTable::Builder, optionally sized by Reserve, and consumed by
 * Build; lookups are Find for whole texts, FindShortestPrefix for beginnings, and
 * FindWholeOrShortestPrefix for both. The host tests reset the shared filter store after each test
 * so no lists carry over.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/FoldedTextTable.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/tests/FilterStoreTesting.h"

namespace morvane {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::PublishLists;
using testing::ResetFilterStore;

using Match = FoldedTextTable::Match;

// Both kinds of table: answering by fingerprint alone, and keeping the texts it reports.
class HashedListTest : public ::testing::TestWithParam<bool> {
 protected:
  // Files every pair with the same match kind; GetParam() tells the builder whether to keep the
  // texts.
  FoldedTextTable Table(const std::vector<std::pair<std::string, uint32_t>>& entries,
                        Match match = Match::kWhole) const {
    FoldedTextTable::Builder builder(GetParam());
    for (const auto& [text, value] : entries) builder.Add(text, value, match);
    // Build is called on an rvalue, so the builder is used up and must not be filled again.
    return std::move(builder).Build();
  }
  // The value found, -1 for none; with texts kept, also the text it reports.
  std::pair<int, std::string> Found(const std::optional<FoldedTextTable::Entry>& entry) const {
    // -1 stands for no entry, so a miss and a hit compare alike through Pair(int, string).
    if (!entry) return {-1, ""};
    return {static_cast<int>(entry->value), std::string(entry->text)};
  }
  // The expected text: the tests expect a table that keeps no texts to report an empty one.
  std::string Reported(std::string text) const { return GetParam() ? text : ""; }
};
// Runs each TEST_P once with texts kept (true) and once without (false).
INSTANTIATE_TEST_SUITE_P(KeepingTexts, HashedListTest, ::testing::Bool());

TEST_P(HashedListTest, TextsEqualOnceFoldedAreHeldOnceTheFirstFiled) {
  const FoldedTextTable table =
      Table({{"Example.COM", 1}, {"example.com", 2}, {"other.example", 3}, {"EXAMPLE.com", 4}});
  // Four filings, two texts once folded: the three spellings of example.com are held once, as
  // value 1 from the first filed.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_THAT(Found(table.Find("eXample.cOm")), Pair(1, Reported("Example.COM")));
  EXPECT_THAT(Found(table.Find("OTHER.example")), Pair(3, Reported("other.example")));
  // A kWhole table needs the whole text, so a mere beginning such as "example.co" misses.
  EXPECT_THAT(Found(table.Find("example.co")), Pair(-1, ""));
  // Only letters A to Z fold.
  EXPECT_THAT(Found(Table({{"\xc3\x89t\xc3\xa9", 1}}).Find("\xc3\xa9t\xc3\xa9")), Pair(-1, ""));
  if (GetParam()) {
    std::vector<std::pair<std::string, uint32_t>> held;
    for (const auto& entry : table.Entries()) held.emplace_back(entry.text, entry.value);
    EXPECT_THAT(held, ElementsAre(Pair("Example.COM", 1), Pair("other.example", 3)));
  } else {
    // Entries() is only available when texts are kept; otherwise it throws std::logic_error.
    EXPECT_THROW(table.Entries(), std::logic_error);
  }
}

TEST_P(HashedListTest, AnEmptyTableFindsNothing) {
  const FoldedTextTable table = Table({});
  EXPECT_EQ(table.size(), 0u);
  // Even the empty text is not held by an empty table.
  EXPECT_FALSE(table.Find(""));
  EXPECT_FALSE(table.Find("example.com"));
  EXPECT_FALSE(table.FindShortestPrefix("moc.elpmaxe"));
  EXPECT_TRUE(table.Entries().empty());
}

// Endings are filed reversed, so a host's ending becomes a beginning of the reversed host.
TEST_P(HashedListTest, PrefixesEndingWithADotAndPrefixesOfHeldLengthsAreFound) {
  // Reversed endings: ".com" and ".example.com" end with a dot once reversed, "a.uk" and
  // "ample.com" do not.
  const FoldedTextTable table =
      Table({{"moc.elpmaxe.", 1}, {"moc.elpma", 2}, {"ku.a", 3}, {"moc.", 4}, {"ten.", 5}},
            Match::kBeginning);
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"moc.elpmaxe.www", 4},  // ".com" is shorter than both others
      {"moc", -1},
      {"moc.", 4},
      {"ku.a", 3},
      {"ku.ab", 3},
      {"ku.", -1},
      {"ten.elpmaxe", 5},
      {"TEN.", 5},
      {"gro.elpmaxe.", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(table.FindShortestPrefix(c.text)).first, c.value) << c.text;
  }
  // Without ".com", the bare "moc.elpma" (9 characters) is shorter than "moc.elpmaxe." (12), so it
  // answers all three probes.
  const FoldedTextTable longer = Table({{"moc.elpmaxe.", 1}, {"moc.elpma", 2}}, Match::kBeginning);
  EXPECT_THAT(Found(longer.FindShortestPrefix("moc.elpmaxe.www")), Pair(2, Reported("moc.elpma")));
  EXPECT_THAT(Found(longer.FindShortestPrefix("moc.elpmaxe")), Pair(2, Reported("moc.elpma")));
  EXPECT_THAT(Found(longer.FindShortestPrefix("moc.elpmaxe.")), Pair(2, Reported("moc.elpma")));
  // The entry ends in a dot, so a text lacking that dot, or with another character in its place,
  // does not begin with it.
  const FoldedTextTable anchoredOnly = Table({{"moc.elpmaxe.", 1}}, Match::kBeginning);
  EXPECT_EQ(Found(anchoredOnly.FindShortestPrefix("moc.elpmaxe.")).first, 1);
  EXPECT_EQ(Found(anchoredOnly.FindShortestPrefix("moc.elpmaxe")).first, -1);
  EXPECT_EQ(Found(anchoredOnly.FindShortestPrefix("moc.elpmaxeb")).first, -1);
}

// Domains held whole beside endings held as beginnings, the same text as either: each is found
// only as what it was filed as, the whole text before any shorter beginning.
TEST_P(HashedListTest, TextsHeldWholeAndAsBeginningsAreToldApart) {
  FoldedTextTable::Builder builder(GetParam());
  // Entries added without a match kind are filed whole, as the Entries check at the end expects.
  builder.Add("moc.elpmaxe", 7);
  builder.Add("moc.", 4, Match::kBeginning);
  builder.Add("elpmaxe.tod.", 1);
  // The same text filed whole and as a beginning counts as two entries, unlike equal texts of one
  // kind, so size is 4.
  builder.Add("elpmaxe.tod.", 2, Match::kBeginning);
  const FoldedTextTable table = std::move(builder).Build();
  EXPECT_EQ(table.size(), 4u);
  const auto both = [&](std::string_view text) {
    // A whole match is tried first; otherwise the shortest held beginning answers, and the flag
    // says which one was found.
    const auto entry = table.FindWholeOrShortestPrefix(text);
    return std::make_pair(Found(entry).first, entry && entry->match == Match::kWhole);
  };
  EXPECT_THAT(both("moc.elpmaxe"), Pair(7, true));
  EXPECT_THAT(both("MOC.ELPMAXE"), Pair(7, true));
  EXPECT_THAT(both("moc.elpmaxe.www"), Pair(4, false));
  EXPECT_THAT(both("elpmaxe.tod."), Pair(1, true));
  EXPECT_THAT(both("elpmaxe.tod.www"), Pair(2, false));
  // "elpmaxe.tod" lacks the trailing dot, so it is neither held whole nor begins with any held
  // beginning.
  EXPECT_THAT(both("elpmaxe.tod"), Pair(-1, false));
  // Each single lookup sees only its own kind: FindShortestPrefix skips the whole entry 7, and
  // Find skips the beginning "moc.".
  EXPECT_EQ(Found(table.FindShortestPrefix("moc.elpmaxe")).first, 4);
  EXPECT_EQ(Found(table.Find("moc.")).first, -1);
  EXPECT_THAT(Found(table.Find("elpmaxe.tod.")), Pair(1, Reported("elpmaxe.tod.")));
  EXPECT_THAT(Found(table.FindShortestPrefix("elpmaxe.tod.")), Pair(2, Reported("elpmaxe.tod.")));
  if (GetParam()) {
    std::vector<std::pair<uint32_t, bool>> held;
    for (const auto& entry : table.Entries()) {
      held.emplace_back(entry.value, entry.match == Match::kWhole);
    }
    // Entries come back in filing order, with both kinds interleaved.
    EXPECT_THAT(held, ElementsAre(Pair(7, true), Pair(4, false), Pair(1, true), Pair(2, false)));
  }
}

// Adding characters one at a time gives, at each length, the fingerprint FingerprintOf gives for
// that lowered beginning, so every beginning of a host is fingerprinted in one pass.
TEST(HashedListFingerprintTest, EveryBeginningIsFingerprintedInOnePassWithLettersFolded) {
  const std::string text = "WWW.Example.com";
  FoldedTextTable::Fingerprint fingerprint;
  for (size_t length = 1; length <= text.size(); ++length) {
    fingerprint.Add(text[length - 1]);
    EXPECT_EQ(fingerprint.Value(Match::kBeginning),
              FoldedTextTable::FingerprintOf(Lowered(text.substr(0, length)), Match::kBeginning));
  }
  for (const Match match : {Match::kWhole, Match::kBeginning}) {
    EXPECT_NE(FoldedTextTable::FingerprintOf("a", match),
              FoldedTextTable::FingerprintOf("b", match));
    // The empty text and a single NUL byte must differ, so length counts and not only the
    // characters.
    EXPECT_NE(FoldedTextTable::FingerprintOf("", match),
              FoldedTextTable::FingerprintOf(std::string(1, 0), match));
  }
  // The match kind enters the fingerprint, so one text filed both ways gives two fingerprints.
  EXPECT_NE(FoldedTextTable::FingerprintOf("a", Match::kWhole),
            FoldedTextTable::FingerprintOf("a", Match::kBeginning));
}

// Many texts: every one is found again with its number, and none of many texts not held is
// taken for one; numbers above a byte and numbers within one.
TEST_P(HashedListTest, ManyEntriesAreAllFoundAndOthersAreNot) {
  const struct {
    uint32_t count;
    uint32_t values;
  } sizes[] = {{50'000, 50'000}, {50'000, 256}};
  for (const auto& size : sizes) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (uint32_t i = 0; i < size.count; ++i) {
      entries.emplace_back("host" + std::to_string(i), i % size.values);
    }
    const FoldedTextTable table = Table(entries);
    EXPECT_EQ(table.size(), entries.size());
    // ASSERT stops at the first miss rather than reporting up to 50,000 failures.
    for (const auto& [text, value] : entries) ASSERT_EQ(Found(table.Find(text)).first, value);
    for (uint32_t i = 0; i < size.count; ++i) {
      // None of these texts were filed; with fingerprints alone, a collision would show up here as
      // a false hit.
      ASSERT_FALSE(table.Find("other" + std::to_string(i))) << i;
    }
  }
}

// A table sized beforehand, right or wrong, holds what one grown as it is filled holds: the
// first filed of equal texts, every ending and domain found as before.
TEST_P(HashedListTest, ATableSizedBeforehandHoldsWhatAGrownOneHolds) {
  // Endings, at a dot and bare, as beginnings; every fifth also a domain, held whole, twice.
  struct Filed {
    std::string text;
    uint32_t value;
    Match match;
  };
  std::vector<Filed> entries;
  for (uint32_t i = 0; i < 3'000; ++i) {
    // Even i get an ending with a trailing dot, odd i a bare one, so both shapes are sized.
    entries.push_back(
        {"moc.tsoh" + std::to_string(i) + (i % 2 == 0 ? "." : ""), i, Match::kBeginning});
    if (i % 5 == 0) {
      // Both whole entries fold to the same text, so only the first, i + 100000, is held.
      entries.push_back({"MOC.TSOH" + std::to_string(i), i + 100'000, Match::kWhole});
      entries.push_back({"moc.tsoh" + std::to_string(i), i + 200'000, Match::kWhole});
    }
  }
  const auto build = [&](const FoldedTextTable::Builder::Size* size) {
    FoldedTextTable::Builder builder(GetParam());
    if (size != nullptr) builder.Reserve(*size);
    for (const Filed& entry : entries) builder.Add(entry.text, entry.value, entry.match);
    return std::move(builder).Build();
  };
  FoldedTextTable::Builder::Size exact;
  // Size counts entries, bare beginnings and text bytes from exactly the filings that follow.
  for (const Filed& entry : entries) exact.Count(entry.text, entry.match);
  const FoldedTextTable grown = build(nullptr);
  // The exact size, none, far too few and three times too many; the bare count is scaled alike,
  // e.g. 10 entries give exact.bare * 10 / exact.entries.
  for (const size_t sized : {exact.entries, size_t{0}, size_t{10}, exact.entries * 3}) {
    const FoldedTextTable::Builder::Size size{sized, exact.bare * sized / exact.entries,
                                              exact.textBytes};
    const FoldedTextTable table = build(&size);
    ASSERT_EQ(table.size(), grown.size()) << sized;
    // i runs past 3,000 to probe hosts never filed; hits are compared with the grown table,
    // because a shorter bare ending such as "moc.tsoh1" begins "moc.tsoh10.www" and answers for
    // it.
    for (uint32_t i = 0; i < 3'100; i += 7) {
      const std::string host = "moc.tsoh" + std::to_string(i);
      EXPECT_EQ(Found(table.Find(host)), Found(grown.Find(host))) << sized << " " << host;
      EXPECT_EQ(Found(table.FindShortestPrefix(host + ".www")),
                Found(grown.FindShortestPrefix(host + ".www")))
          << sized << " " << host;
    }
    if (GetParam()) {
      std::vector<std::pair<std::string, uint32_t>> held, heldGrown;
      for (const auto& entry : table.Entries()) held.emplace_back(entry.text, entry.value);
      for (const auto& entry : grown.Entries()) heldGrown.emplace_back(entry.text, entry.value);
      EXPECT_EQ(held, heldGrown) << sized;
    }
  }
}

// Files under these paths give the categories "Adults Only" and "Gambling" in the expected
// results.
const std::string kAdult = "/Filt/QVAdult.dat";
const std::string kGambling = "/Filt/QVGambling.dat";

class HashedHostListTest : public ::testing::Test {
 protected:
  // The lists are published into the shared store, so each test must clear it.
  void TearDown() override { ResetFilterStore(); }
};

// The category and kind IsBlockedHost gives, "-" where it leaves them; "none" for no hit.
std::string Blocked(std::string_view host) {
  // "-" preset shows which of category and kind IsBlockedHost leaves unset.
  std::string category = "-", kind = "-", matches;
  if (!IsBlockedHost(host, category, kind, matches)) return "none";
  return category + " " + kind;
}

TEST_F(HashedHostListTest, TheShortestEndingOverDotAndBareEndingsDecides) {
  PublishLists({{kAdult, "E .example.com\nE .net\nM .dot.example\n"},
                {kGambling, "E ample.com\nE b.uk\nE .bets.example.net\nE .dot.example\n"}});
  const struct {
    const char* host;
    const char* blocked;
  } cases[] = {
      {"www.example.com", "Gambling -"},  // "ample.com" is shorter than ".example.com"
      {"badexample.com", "Gambling -"},
      {"example.com", "Gambling -"},
      {"www.bets.example.net", "Adults Only -"},  // ".net", an ending of 4 characters
      {"ab.uk", "Gambling -"},
      {"b.uk", "Gambling -"},
      {"uk", "none"},
      {".example.com", "Gambling -"},
      {".dot.example", "Adults Only M"},  // a domain with a leading dot, before any ending
      {"www.dot.example", "Gambling -"},
      {"dot.example", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Blocked(c.host), c.blocked) << c.host;
}

TEST_F(HashedHostListTest, HostsLongerThan256CharactersAreLookedUpWhole) {
  std::string labels;
  for (int i = 0; i < 100; ++i) labels += ".ab";
  // 3 + 100 × 3 + 8 characters; dotEnding is the host without "www", 308 characters, and
  // bareEnding drops its leading ".a".
  const std::string host = "www" + labels + ".example";  // 311 characters, 101 dots
  const std::string dotEnding = labels + ".example";
  const std::string bareEnding = dotEnding.substr(2);
  PublishLists({{kAdult, "E " + dotEnding + "\n"}});
  EXPECT_EQ(Blocked(host), "Adults Only -");
  // Dropping one or three leading characters still leaves dotEnding at the end; dropping four
  // loses its leading dot.
  EXPECT_EQ(Blocked(host.substr(1)), "Adults Only -");
  EXPECT_EQ(Blocked(host.substr(3)), "Adults Only -");
  EXPECT_EQ(Blocked(host.substr(4)), "none");

  PublishLists({{kAdult, "E " + dotEnding + "\n"}, {kGambling, "E " + bareEnding + "\n"}});
  // The bare ending is two characters shorter than the dot ending, so Gambling decides.
  EXPECT_EQ(Blocked(host), "Gambling -");
  PublishLists({{kAdult, "E " + dotEnding + "\nM " + host + "\n"}});
  // A whole domain entry decides over any ending, with kind "M".
  EXPECT_EQ(Blocked(host), "Adults Only M");
  std::string entry = "-", kind = "-";
  PublishLists({{"/User/QVAllow.dat", "!E " + bareEnding + "\n"}});
  EXPECT_TRUE(MatchAllowedDomainSuffix(host, entry, kind));
  // The allowed ending reports its own text through entry.
  EXPECT_EQ(entry, bareEnding);
}

}  // namespace
}  // namespace morvane
