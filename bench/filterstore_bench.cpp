// The filter store's hot paths on generated lists: IsBlockedHost against large domain and
// ending lists, CountHostRegex and CountURLRegex over a list of patterns (against compiling
// every pattern at every test), putting pattern lists in force, and a full reload of a large
// category file with its memory.
//
// The reload's peak memory is meaningful in a fresh process:
//   filterstore_bench --benchmark_filter=Reload
#include <benchmark/benchmark.h>
#include <malloc.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filtersvc/lists/FilterListFile.h"
#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/ListMatching.h"
#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "platform/testing/ProcessCounts.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

const char* const kSyllables[] = {"ka",   "lo",   "mer",  "tin",  "best",   "shop", "net",  "web",
                                  "sex",  "cam",  "girl", "hot",  "play",   "star", "city", "on",
                                  "line", "news", "game", "bet",  "club",   "pro",  "my",   "the",
                                  "free", "live", "tube", "porn", "casino", "chat"};
const char* const kTopLevel[] = {".com", ".net", ".org", ".example", ".info"};

std::string Base36(size_t value) {
  std::string text;
  do {
    text += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    value /= 36;
  } while (value != 0);
  return text;
}

// A distinct host name of 10 to 25 characters for every number and salt.
std::string HostName(size_t number, char salt) {
  const size_t n = std::size(kSyllables);
  std::string name = kSyllables[number % n];
  name += kSyllables[(number / n) % n];
  if (number % 3 == 0) name += kSyllables[(number / 7) % n];
  name += salt;
  name += Base36(number);
  return name + kTopLevel[number % std::size(kTopLevel)];
}

// A category file of `domains` "M" lines and `endings` ending lines (every other one a bare
// word), with the hosts that hit each and hosts that hit nothing, shuffled. The hosts lie one
// after another in one buffer, as names a caller has just received would: a block of its own
// for each would add a cache miss to every look-up that is not the tables'.
struct GeneratedLists {
  std::string text;
  std::string hostText;
  std::vector<std::string_view> hosts;
};

GeneratedLists Generate(size_t domains, size_t endings, size_t lookups) {
  GeneratedLists lists;
  lists.text.reserve((domains + endings) * 24);
  for (size_t i = 0; i < domains; ++i) lists.text += "M " + HostName(i, 'd') + "\r\n";
  for (size_t i = 0; i < endings; ++i) {
    lists.text += (i % 2 == 0 ? "E ." : "") + HostName(i, 'e') + "\r\n";
  }
  std::mt19937_64 random(7);
  std::vector<std::string> hosts;
  for (size_t i = 0; i < lookups; ++i) {
    switch (i % 3) {
      case 0:
        hosts.push_back(HostName(random() % domains, 'd'));
        break;
      case 1:
        hosts.push_back("www." + HostName(random() % endings, 'e'));
        break;
      default:
        hosts.push_back("cdn." + HostName(random() % (domains + endings), 'm'));
        break;
    }
  }
  std::shuffle(hosts.begin(), hosts.end(), random);
  for (const std::string& host : hosts) lists.hostText += host;
  size_t begin = 0;
  for (const std::string& host : hosts) {
    lists.hosts.push_back(std::string_view(lists.hostText).substr(begin, host.size()));
    begin += host.size();
  }
  return lists;
}

// Lists filed from one category file's text, put in force as a reload would.
void PutInForce(std::string_view path, std::string_view text) {
  TFilterListsBuilder builder;
  TListControls controls;
  FileFilterListText(path, text, builder, controls);
  std::shared_ptr<const TFilterLists> lists = std::move(builder).Build();
  FilterStore.Update([&lists](TFilterInForce& inForce) { inForce.Lists = std::move(lists); });
}

size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_IsBlockedHost(benchmark::State& state) {
  const size_t entries = static_cast<size_t>(state.range(0));
  ClearFilterLists();
  GeneratedLists generated = Generate(entries, entries, 1 << 16);
  malloc_trim(0);
  const size_t heapBefore = HeapInUse();
  { PutInForce("/Filt/QVAdult.dat", generated.text); }
  generated.text = std::string();
  malloc_trim(0);
  const size_t heapAfter = HeapInUse();
  {
    TFilterStore::View inForce = FilterStore.Read();
    const TFilterLists& lists = inForce.Lists();
    const size_t held = lists.BlockedHosts().size();
    state.counters["entries"] = static_cast<double>(held);
    state.counters["store_bytes_per_entry"] =
        static_cast<double>(lists.BlockedHosts().ByteSize()) / static_cast<double>(held);
    state.counters["heap_bytes_per_entry"] =
        static_cast<double>(heapAfter - heapBefore) / static_cast<double>(held);
  }

  size_t next = 0;
  size_t blocked = 0;
  std::string category, kind, matches;
  for (auto _ : state) {
    const std::string_view host = generated.hosts[next++ & (generated.hosts.size() - 1)];
    blocked += IsBlockedHost(host, category, kind, matches);
  }
  state.counters["blocked_share"] =
      static_cast<double>(blocked) / static_cast<double>(state.iterations());
  ClearFilterLists();
}
BENCHMARK(BM_IsBlockedHost)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same look-ups from several threads at once: readers share no written memory, so the
// time per host should stay flat as threads are added.
void BM_IsBlockedHostThreads(benchmark::State& state) {
  static GeneratedLists* generated = nullptr;
  if (state.thread_index() == 0) {
    generated = new GeneratedLists(Generate(1'000'000, 1'000'000, 1 << 16));
    PutInForce("/Filt/QVAdult.dat", generated->text);
  }
  size_t next = static_cast<size_t>(state.thread_index()) * 7919;
  std::string category, kind, matches;
  for (auto _ : state) {
    const std::string_view host = generated->hosts[next++ & (generated->hosts.size() - 1)];
    benchmark::DoNotOptimize(IsBlockedHost(host, category, kind, matches));
  }
  if (state.thread_index() == 0) {
    ClearFilterLists();
    delete generated;
  }
}
BENCHMARK(BM_IsBlockedHostThreads)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kNanosecond);

// Host patterns as category lists hold them: words, alternatives, classes and repeats.
std::vector<std::string> HostPatterns(size_t count) {
  std::vector<std::string> patterns;
  const size_t n = std::size(kSyllables);
  for (size_t i = 0; i < count; ++i) {
    const std::string a = std::string(kSyllables[i % n]) + kSyllables[(i / n) % n];
    const std::string b = std::string(kSyllables[(i * 7 + 3) % n]) + Base36(i);
    switch (i % 5) {
      case 0:
        patterns.push_back(a + Base36(i));
        break;
      case 1:
        patterns.push_back(a + ".*" + b);
        break;
      case 2:
        patterns.push_back("(" + a + "|" + b + ")z");
        break;
      case 3:
        patterns.push_back(a + "[0-9]+x");
        break;
      default:
        patterns.push_back(a + "s?-" + b);
        break;
    }
  }
  return patterns;
}

// 100 characters of page keywords: several syllables occur, few whole patterns do.
const std::string kSubject =
    "free online games and live chat for kids, news about the city club and best shop deals "
    "today on web";

constexpr int kWholeWalk = 1 << 20;  // a threshold never reached: every pattern is tested

// 1,000 patterns filed with the letter given, every one tested on kSubject by `count`.
template <typename Count>
void WalkPatterns(benchmark::State& state, const char* letter, Count count) {
  std::string text;
  for (const std::string& pattern : HostPatterns(1000)) text += letter + (" " + pattern) + "\r\n";
  PutInForce("/Filt/QVAdult.dat", text);
  std::string category, matches, kind;
  count(kSubject, kWholeWalk, category, matches, kind);  // compiles them all once
  for (auto _ : state) {
    matches.clear();
    benchmark::DoNotOptimize(count(kSubject, kWholeWalk, category, matches, kind));
  }
  state.counters["patterns"] = 1000;
  ClearFilterLists();
}

void BM_CountHostRegex(benchmark::State& state) {
  WalkPatterns(state, "R", CountHostRegex);
}
BENCHMARK(BM_CountHostRegex)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same walk, compiling each pattern anew at each test.
void BM_CountHostRegexCompilingEachTest(benchmark::State& state) {
  const std::vector<std::string> patterns = HostPatterns(1000);
  for (auto _ : state) {
    int count = 0;
    for (const std::string& pattern : patterns) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_CASELESS | PCRE2_DOTALL, &error, &offset, nullptr);
      pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
      count += pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(kSubject.data()), kSubject.size(), 0,
                           0, data, nullptr) >= 0;
      pcre2_match_data_free(data);
      pcre2_code_free(code);
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_CountHostRegexCompilingEachTest)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The URL pattern walk: the same patterns as URL entries, against the whole text.
void BM_CountURLRegex(benchmark::State& state) {
  WalkPatterns(state, "U", CountURLRegex);
}
BENCHMARK(BM_CountURLRegex)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Putting a list of host patterns in force: what compiling them adds to a reload.
void BM_PutHostPatternsInForce(benchmark::State& state) {
  std::string text;
  for (const std::string& pattern : HostPatterns(static_cast<size_t>(state.range(0)))) {
    text += "R " + pattern + "\r\n";
  }
  for (auto _ : state) PutInForce("/Filt/QVAdult.dat", text);
  state.counters["patterns"] = static_cast<double>(state.range(0));
  ClearFilterLists();
}
BENCHMARK(BM_PutHostPatternsInForce)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// One category file of 1,000,000 entries: 600,000 domains, 399,000 endings and 1,000 host
// patterns. The first reload fills an empty store; later ones replace a full one.
void BM_ReloadCategoryFile(benchmark::State& state) {
  platform::testing::TempRoot root;
  InitFolders();
  {
    GeneratedLists generated = Generate(600'000, 399'000, 0);
    for (const std::string& pattern : HostPatterns(1000)) generated.text += "R " + pattern + "\r\n";
    std::ofstream(FiltDir.Get() + "QVAdult.dat", std::ios::binary)
        << EncodeDataBytes(generated.text);
  }
  TFilterSettings settings;
  AddCategoryFile(settings.CategoryFiles, "QVAdult.dat");
  ClearFilterLists();
  malloc_trim(0);

  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    platform::testing::ResetPeakResident();
    const platform::testing::Resident before = platform::testing::ReadResident();
    state.ResumeTiming();
    LoadFilterLists(settings);
    state.PauseTiming();
    const platform::testing::Resident after = platform::testing::ReadResident();
    const std::string prefix = first ? "first_" : "later_";
    state.counters[prefix + "rss_before_MB"] = before.now / 1e6;
    state.counters[prefix + "rss_peak_MB"] = after.peak / 1e6;
    state.counters[prefix + "rss_after_MB"] = after.now / 1e6;
    state.counters[prefix + "peak_over_after"] = after.peak / after.now;
    state.counters[prefix + "growth_peak_over_steady"] =
        (after.peak - before.now) / (after.now - before.now);
    first = false;
    state.ResumeTiming();
  }
  state.counters["store_MB"] = static_cast<double>(FilterStore.Read().Lists().ByteSize()) / 1e6;
  ClearFilterLists();
}
BENCHMARK(BM_ReloadCategoryFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace morvane
