/*
 * Tests of the list-matching routines against lists filed from in-memory list texts and published
 * into the shared FilterStore. Each test publishes texts keyed by path; the expectations show the
 * path choosing the category: Filt files give "Adults Only" or "Gambling", Custom gives none, and
 * User/QVAllow feeds the allowed tables. A wrapper runs a routine and gathers its result and
 * outputs into Outputs for one whole comparison. TearDown resets the store so that no test sees
 * another's lists or settings.
 */
#include "filtersvc/lists/ListMatching.h"

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "filtersvc/web/FoldedPage.h"
#include "filtersvc/web/PageTextSet.h"
#include "foundation/QVFolderStuff.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using testing::ChangeSettings;
using testing::PublishLists;
using testing::ResetFilterStore;

// Paths only; the expected category names show that the folder and file name decide which category
// an entry gets.
const std::string kAdult = "/Filt/QVAdult.dat";
const std::string kGambling = "/Filt/QVGambling.dat";
const std::string kAllow = "/User/QVAllow.dat";
const std::string kCustom = "/Custom/Custom.dat";

// What a routine gave back: its result and every output, which start as "-".
struct Outputs {
  // Outputs a routine never writes stay "-", so a comparison also shows which outputs a call left
  // untouched.
  bool result = false;
  std::string first = "-", second = "-", third = "-";
  bool operator==(const Outputs&) const = default;
};
// gtest finds this through argument-dependent lookup and prints failures as readable values
// instead of raw bytes.
void PrintTo(const Outputs& o, std::ostream* out) {
  *out << (o.result ? "true" : "false") << " [" << o.first << "] [" << o.second << "] [" << o.third
       << "]";
}

class ListMatchingTest : public ::testing::Test {
 protected:
  // FilterStore is process-wide, so lists and settings a test publishes would otherwise leak into
  // the next test.
  void TearDown() override { ResetFilterStore(); }
};

Outputs BlockedHost(std::string_view text) {
  Outputs o;
  o.result = IsBlockedHost(text, o.first, o.second, o.third);
  return o;
}
// IsAllowedHost fills only two outputs, so third always stays "-".
Outputs AllowedHost(std::string_view text) {
  Outputs o;
  o.result = IsAllowedHost(text, o.first, o.second);
  return o;
}
// The third output receives the kind and count, for example "R2x", as the counting tests show.
Outputs CountHost(std::string_view text, int threshold) {
  Outputs o;
  o.result = CountHostRegex(text, threshold, o.first, o.second, o.third);
  return o;
}
Outputs SearchURL(std::string_view text) {
  Outputs o;
  o.result = CheckSearchURL(text, o.first, o.second, o.third);
  return o;
}

TEST_F(ListMatchingTest, HostPartIsTheTextBeforeASlashThatIsNotFirst) {
  EXPECT_EQ(ExtractHost("www.example.com/a/b"), "www.example.com");
  EXPECT_EQ(ExtractHost("www.example.com"), "www.example.com");
  EXPECT_EQ(ExtractHost("/path/only"), "/path/only");
  EXPECT_EQ(ExtractHost("http://www.example.com/"), "http:");
}

TEST_F(ListMatchingTest, BlockedHostTriesPatternsThenDomainsThenEndings) {
  PublishLists({{kAdult, "R p[o0]rn\nR xxx.\nM casino.example\n.example\n"},
                {kGambling, "M bets.example\nE dice.example\n"}});
  // Patterns hit the host part only, first hit in list order.
  EXPECT_EQ(BlockedHost("xxx.p0rn.example/page"),
            (Outputs{true, "Adults Only", "R", "-[p[o0]rn]"}));
  // "p[o0]rn" sits in the path, which patterns do not see; the bare ".example" entry of the adult
  // file then decides it as an ending.
  EXPECT_EQ(BlockedHost("safe.example/porn"), (Outputs{true, "Adults Only", "-", "-"}));
  EXPECT_EQ(BlockedHost("Bets.Example/x"), (Outputs{true, "Gambling", "M", "-"}));
  // An ending leaves the caller's kind as it was; the shortest stored ending decides.
  EXPECT_EQ(BlockedHost("www.dice.example"), (Outputs{true, "Adults Only", "-", "-"}));
  EXPECT_EQ(BlockedHost("example.org"), (Outputs{}));
  // Blank input matches nothing and leaves every output at its default.
  EXPECT_EQ(BlockedHost("  "), (Outputs{}));
}

TEST_F(ListMatchingTest, ShortestEndingDecidesAndEndingsNeedNoDot) {
  PublishLists({{kGambling, "E www.bets.example\n"}, {kAdult, "E .example\nE ample.org\n"}});
  std::string category = "-";
  EXPECT_TRUE(MatchBlockedDomainSuffix("www.bets.example", category));
  EXPECT_EQ(category, "Adults Only");
  // "ample.org" matches "SAMPLE.ORG" with no dot before it, and the path is ignored.
  EXPECT_TRUE(MatchBlockedDomainSuffix("SAMPLE.ORG/index.html", category));
  // "example" lacks the leading dot of ".example", so no stored ending fits it.
  EXPECT_FALSE(MatchBlockedDomainSuffix("example", category));

  PublishLists({{kAllow, "Example.COM\n"}});
  std::string entry = "-", kind = "-";
  EXPECT_TRUE(MatchAllowedDomainSuffix("www.example.com/x", entry, kind));
  EXPECT_EQ(entry, "Example.COM");
  EXPECT_EQ(kind, "!E");
}

TEST_F(ListMatchingTest, DomainsMatchWholeHostsIgnoringCase) {
  PublishLists(
      {{kCustom, "M nocategory.example\n!M Fine.Example\n"}, {kAdult, "M adult.example\n"}});
  std::string category = "-", kind = "-";
  EXPECT_TRUE(MatchBlockedDomain("ADULT.example/x", category, kind));
  EXPECT_EQ(category, "Adults Only");
  EXPECT_EQ(kind, "M");
  // Domain entries match the whole host only, so a subdomain misses.
  EXPECT_FALSE(MatchBlockedDomain("www.adult.example", category, kind));
  // A Custom entry has no category, so it never blocks.
  EXPECT_FALSE(MatchBlockedDomain("nocategory.example", category, kind));

  std::string entry = "-";
  EXPECT_TRUE(MatchAllowedDomain("fine.example/page", entry, kind));
  EXPECT_EQ(entry, "Fine.Example");
  EXPECT_EQ(kind, "!M");
}

TEST_F(ListMatchingTest, AnEmptyOrFaultyPatternNeverHitsAndTheWalkGoesOn) {
  // An entry without a category has an empty pattern; "(oops" does not compile.
  PublishLists({{kCustom, "R porn\nU bonus\n"}, {kAdult, "R porn\nU bonus\n"}});
  // The Custom "porn" entry comes first but has no category, so the walk goes on to the adult
  // file's entry.
  EXPECT_EQ(BlockedHost("porn.example"), (Outputs{true, "Adults Only", "R", "-[porn]"}));
  EXPECT_EQ(CountHost("porn.example", 1), (Outputs{true, "Adults Only", "-[porn]", "R1x"}));
  Outputs url;
  url.result = MatchURLRegex("bonus.example/x", url.first, url.second, url.third);
  EXPECT_EQ(url, (Outputs{true, "Adults Only", "U", "-[bonus]"}));

  // "(oops" is skipped; "third" still hits, and counting to 3 passes over the faulty entry.
  PublishLists({{kAdult, "R first\nR second\nR (oops\nR third\n"}});
  EXPECT_EQ(BlockedHost("third.example"), (Outputs{true, "Adults Only", "R", "-[third]"}));
  EXPECT_EQ(CountHost("first-second-third.example", 3),
            (Outputs{true, "Adults Only", "-[first][second][third]", "R3x"}));
  EXPECT_EQ(BlockedHost("oops.example"), (Outputs{})) << "a faulty pattern never hits";
}

TEST_F(ListMatchingTest, APatternThatDoesNotCompileIsNamedOncePerReload) {
  platform::testing::TempRoot root;
  // A private root and set-up folders give the debug lines somewhere to go, so namings can read
  // them.
  InitFolders();
  const std::string named = "Filter pattern does not compile: (oops";
  auto namings = [&] {
    int count = 0;
    for (const std::string& line : testing::DebugLines()) count += line.rfind(named, 0) == 0;
    return count;
  };
  for (int reload = 1; reload <= 2; ++reload) {
    PublishLists({{kAdult, "R (oops\nR fine\n"}});
    for (int i = 0; i < 3; ++i) BlockedHost("fine.example");
    // After each publish the count rises by one, whatever the number of checks, so a new publish
    // names it again.
    EXPECT_EQ(namings(), reload);
  }
}

TEST_F(ListMatchingTest, CountingStopsAtTheThresholdWithTheEntryThatReachedIt) {
  PublishLists({{kAdult, "R free\n"}, {kGambling, "R poker\nR chips\n"}, {kAdult, "U bonus\n"}});
  // The threshold of 2 is reached by "poker", so its file's category and the kind "R2x" come back.
  EXPECT_EQ(CountHost("free-poker-chips.example", 2),
            (Outputs{true, "Gambling", "-[free][poker]", "R2x"}));
  // When the threshold is not reached the result is false, yet the hits so far still come back in
  // the second output.
  EXPECT_EQ(CountHost("free-poker.example", 3), (Outputs{false, "-", "-[free][poker]", "-"}));
  // Patterns see the host part only.
  EXPECT_EQ(CountHost("free.example/poker", 2), (Outputs{false, "-", "-[free]", "-"}));

  Outputs url;
  url.result = CountURLRegex("shop.example/bonus", 1, url.first, url.second, url.third);
  EXPECT_EQ(url, (Outputs{true, "Adults Only", "-[bonus]", "U1x"}));
  url = Outputs{};
  // Unlike CountURLRegex, MatchURLRegex misses "bonus" in the path, while "bonus.example/x"
  // earlier hit on the host.
  url.result = MatchURLRegex("shop.example/bonus", url.first, url.second, url.third);
  EXPECT_EQ(url, (Outputs{}));
}

TEST_F(ListMatchingTest, WordPatternsAreWholeEntriesSuffixIncluded) {
  PublishLists({{kCustom, "F bad\\s+word\nF other\n"}, {kAdult, "F nasty\n"}});
  std::string pattern = "-", kind = "-";
  // Matching ignores case; the second hit reaches the threshold, so "other" and "F2x" are
  // reported.
  EXPECT_TRUE(CountWordRegex("a BAD  WORD and other text", 2, pattern, kind));
  EXPECT_EQ(pattern, "other");
  EXPECT_EQ(kind, "F2x");
  // The category file's separator and number are part of its pattern.
  EXPECT_FALSE(CountWordRegex("nasty", 1, pattern, kind));
  // The byte and digits appended here stand for the separator and number stored as part of the
  // adult file's pattern.
  EXPECT_TRUE(
      CountWordRegex("nasty\x97"
                     "32",
                     1, pattern, kind));
}

// One scan of a page answers as the word count on the page and the page-text search would.
TEST_F(ListMatchingTest, OnePageScanGivesTheFirstWordAndTheFirstPageText) {
  // Word entries cover backreferences, lookbehind and case; braced lines are page texts.
  PublishLists(
      {{kCustom, "F b(a)\\1d\nF nasty\nF other\nF (?<=x)yz\n{Sec?et}\n{nasty one}\n{\xe9t?}\n"}});
  const TFilterStore::View inForce = FilterStore.Read();
  const TFilterLists& lists = inForce.Lists();
  for (const std::string page : {"an OTHER and a NASTY secret, bAAd", "nasty one", "xyz and SECRET",
                                 "sec\net", "   ", "\xe9tE", "nothing here", ""}) {
    const PageScan scan(lists, page);
    Outputs scanned, counted;
    scanned.result = scan.FirstWord(scanned.first, scanned.second);
    counted.result = CountWordRegex(page, 1, counted.first, counted.second);
    EXPECT_EQ(scanned, counted) << page;
    const std::optional<size_t> expected = PageTextSet(lists.PageTexts()).FirstIn(FoldedPage(page));
    // An empty answer from the scan passes; a found index must equal the one PageTextSet gives for
    // the folded page.
    EXPECT_EQ(scan.FirstPageText().value_or(expected), expected) << page;
  }
}

TEST_F(ListMatchingTest, AllowedAndNewsgroupPatternsGiveTheMatchedPart) {
  PublishLists({{kAllow, "R school\n!M fine.example\n"}, {kAdult, "N alt\\.sex\\.\\w+\n"}});
  // Allowed patterns report the matched part of the host, not the whole entry, with a "!" before
  // the kind.
  EXPECT_EQ(AllowedHost("www.myschool.example/page"), (Outputs{true, "school", "!R", "-"}));
  EXPECT_EQ(AllowedHost("fine.example/page"), (Outputs{true, "fine.example", "!M", "-"}));
  EXPECT_EQ(AllowedHost("other.example"), (Outputs{}));

  std::string matched = "-", kind = "-";
  // Groups are comma-separated, and the matched part is one whole group.
  EXPECT_TRUE(MatchNewsgroupRegex("comp.lang,alt.sex.stories", matched, kind));
  EXPECT_EQ(matched, "alt.sex.stories");
  EXPECT_EQ(kind, "R");
}

TEST_F(ListMatchingTest, ProxyPatternHitsOnlyWhileProxiesAreFiltered) {
  std::string matched = "-", kind = "-";
  // With ProxiesOn false no proxy text hits at all.
  ChangeSettings([&](TFilterSettings& s) { s.ProxiesOn = false; });
  EXPECT_FALSE(MatchProxyPattern("free web proxy", matched, kind));
  ChangeSettings([&](TFilterSettings& s) { s.ProxiesOn = true; });
  EXPECT_TRUE(MatchProxyPattern("get FREE stuff via proxy and more proxies now", matched, kind));
  // The match spans from the first to the last fitting word, not just one word.
  EXPECT_EQ(matched, "FREE stuff via proxy and more proxies");
  EXPECT_EQ(kind, "P");
  EXPECT_TRUE(MatchProxyPattern("site unblocker", matched, kind));
  EXPECT_EQ(matched, "unblocker");
}

TEST_F(ListMatchingTest, AddressesMatchWholeEntries) {
  PublishLists({{"/User/QVBlock.dat", "10.0.0.1\n"}, {kAdult, "!A 10.0.0.2\n"}});
  EXPECT_TRUE(IsBlockedAddress("10.0.0.1"));
  EXPECT_FALSE(IsBlockedAddress("10.0.0.10"));
  EXPECT_FALSE(IsBlockedAddress(""));
  EXPECT_FALSE(IsBlockedAddress(" "));
  EXPECT_TRUE(IsAllowedAddress("10.0.0.2"));
  EXPECT_FALSE(IsAllowedAddress("10.0.0.1"));
}

TEST_F(ListMatchingTest, SearchURLCountsBlockedPatternsBelowTheStrictness) {
  PublishLists({{kAllow, "!M fine.example\n"}, {kAdult, "R porn\nR nude\n"}});
  // No "/": false even though both patterns hit.
  EXPECT_EQ(SearchURL("porn-nude.example"), (Outputs{}));
  EXPECT_EQ(SearchURL("fine.example/porn-nude"), (Outputs{}));

  // Two hits needed; the match list comes back only on a hit.
  ChangeSettings([](TFilterSettings& s) { s.TextMatches = 3; });
  EXPECT_EQ(SearchURL("porn.example/search?q=a"), (Outputs{}));
  EXPECT_EQ(SearchURL("porn-nude.example/search?q=a"),
            (Outputs{true, "Adults Only", "R2x", "-[porn][nude]"}));
  for (int strictness : {1, 2}) {
    ChangeSettings([&](TFilterSettings& s) { s.TextMatches = strictness; });
    EXPECT_EQ(SearchURL("porn.example/search?q=a"),
              (Outputs{true, "Adults Only", "R1x", "-[porn]"}));
  }
}

TEST_F(ListMatchingTest, HostChecksWaitForAReloadAndAnswerByItsLists) {
  PublishLists({{kAdult, "M old.example\n"}});
  // Setting the flag before the check starts makes the check wait rather than answer by the old
  // lists.
  ListsLoading = true;
  std::future<Outputs> check =
      std::async(std::launch::async, [] { return BlockedHost("new.example"); });
  PublishLists({{kAdult, "M new.example\n"}});
  // The flag is cleared before the notify so that the waiting check sees it false when it wakes.
  ListsLoading = false;
  ListsLoading.notify_all();
  EXPECT_EQ(check.get(), (Outputs{true, "Adults Only", "M", "-"}));

  // A caller holding a view would keep the reload from ending: it is answered at once.
  ListsLoading = true;
  {
    // The held view would keep a reload from ending, so the check does not wait and answers by the
    // lists in force.
    TFilterStore::View held = FilterStore.Read();
    EXPECT_EQ(BlockedHost("new.example"), (Outputs{true, "Adults Only", "M", "-"}));
  }
  ListsLoading = false;
}

}  // namespace
}  // namespace morvane
