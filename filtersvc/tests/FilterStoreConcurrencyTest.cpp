// Matcher threads read the store while the service thread reloads it again and again. Also
// run under ThreadSanitizer (tools/tsan).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// One generation of the category file: its own hosts and marker, then the entries every
// generation has, last, where a half-filled list would lack them.
struct Generation {
  std::string marker;
  size_t hosts;  // BlockedHosts held: the domains and the one ending
  std::string bytes;
};

Generation MakeGeneration(char name, size_t hosts) {
  Generation generation{std::string("marker-") + name + ".example", hosts + 3, {}};
  std::string text;
  for (size_t i = 0; i < hosts; ++i) {
    text += "M host-" + std::string(1, name) + std::to_string(i) + ".example\r\n";
  }
  text += "M " + generation.marker + "\r\n";
  text +=
      "R alwayspattern\r\nF alwaysword\r\nA 10.9.9.9\r\nE .always-ending\r\nM always.example\r\n";
  generation.bytes = EncodeDataBytes(text);
  return generation;
}

class Failures {
 public:
  void Expect(bool holds) {
    if (!holds) ++count_;
  }
  int count() const { return count_; }

 private:
  std::atomic<int> count_{0};
};

TEST(FilterStoreConcurrencyTest, MatchersSeeWholeOldOrNewListsDuringReloads) {
  platform::testing::TempRoot root;
  InitFolders();
  const Generation generations[] = {MakeGeneration('a', 2000), MakeGeneration('b', 3000)};
  const std::string file = FiltDir.Get().substr(root.Path().size()) + "QVAdult.dat";
  // Each generation of lists comes with settings of its own.
  TFilterSettings settings[2];
  for (int g = 0; g < 2; ++g) {
    AddCategoryFile(settings[g].CategoryFiles, "QVAdult.dat");
    settings[g].TextMatches = g == 0 ? 2 : 5;
  }
  root.WriteFile(file, generations[0].bytes);
  ASSERT_EQ(LoadFilterLists(settings[0]), 1);

  std::atomic<bool> done{false};
  std::atomic<int> combinedChecks{0};
  Failures failures;
  std::vector<std::thread> matchers;
  for (int i = 0; i < 4; ++i) {
    matchers.emplace_back([&] {
      while (!done) {
        std::string category, kind, matches;
        failures.Expect(MatchBlockedDomain("always.example", category, kind) &&
                        category == "Adults Only");
        failures.Expect(MatchBlockedHostRegex("x.alwayspattern.example", category, kind, matches));
        failures.Expect(MatchBlockedDomainSuffix("www.always-ending", category));
        failures.Expect(
            CountWordRegex("an alwaysword\x97"
                           "32",
                           1, matches, kind));
        failures.Expect(IsBlockedAddress("10.9.9.9"));
        // One view: one generation whole with its own settings, and still the same after others
        // have run, also for the matchers called while it is held.
        TFilterStore::View inForce = FilterStore.Read();
        const FoldedTextTable& hosts = inForce.Lists().BlockedHosts();
        const auto holds = [&hosts](const std::string& domain) {
          return hosts.Find(std::string(domain.rbegin(), domain.rend())).has_value();
        };
        const bool isA = holds(generations[0].marker);
        const bool isB = holds(generations[1].marker);
        failures.Expect(isA != isB);
        failures.Expect(hosts.size() == generations[isA ? 0 : 1].hosts);
        failures.Expect(inForce.Settings().TextMatches == settings[isA ? 0 : 1].TextMatches);
        std::this_thread::yield();
        failures.Expect(holds(generations[isA ? 0 : 1].marker));
        failures.Expect(MatchBlockedDomain(generations[isA ? 0 : 1].marker, category, kind));
        failures.Expect(FilterStore.Read().Settings().TextMatches ==
                        inForce.Settings().TextMatches);
      }
    });
  }
  for (int i = 0; i < 2; ++i) {
    matchers.emplace_back([&] {
      while (!done) {
        std::string category, kind, matches;
        failures.Expect(IsBlockedHost("always.example", category, kind, matches));
        ++combinedChecks;
      }
    });
  }

  for (int reload = 1; reload <= 20; ++reload) {
    root.WriteFile(file, generations[reload % 2].bytes);
    const int checksBefore = combinedChecks;
    EXPECT_EQ(LoadFilterLists(settings[reload % 2]), 1);
    // The waiting checks get their turn between reloads.
    while (combinedChecks < checksBefore + 2) std::this_thread::yield();
  }
  done = true;
  for (std::thread& matcher : matchers) matcher.join();

  EXPECT_EQ(failures.count(), 0);
  EXPECT_FALSE(ListsLoading);
  testing::ResetFilterStore();
}

}  // namespace
}  // namespace morvane
