// DecodeDataFile and the streaming DataFileLines on a 10 MB category list; throughput counts
// the plain text.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "foundation/CompressStuff.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// Host names built from common syllables, some with digits, as category lists hold them.
std::string GeneratedList(size_t size) {
  static const char* const kSyllables[] = {
      "ka",   "lo",  "mer",  "tin",  "best", "shop", "net",  "web",  "sex",    "cam",
      "girl", "hot", "play", "star", "city", "on",   "line", "news", "game",   "bet",
      "club", "pro", "my",   "the",  "free", "live", "tube", "porn", "casino", "chat"};
  static const char* const kEndings[] = {".com", ".net", ".org", ".example", ".info"};
  std::mt19937 random(42);
  std::string text;
  while (text.size() < size) {
    int parts = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < parts; ++i) text += kSyllables[random() % std::size(kSyllables)];
    if (random() % 4 == 0) text += std::to_string(random() % 1000);
    text += kEndings[random() % std::size(kEndings)];
    text += "\r\n";
  }
  return text;
}

// A 10 MB list stored as list.dat in `root`; returns the size of its text.
size_t StoreList(const platform::testing::TempRoot& root) {
  const std::string text = GeneratedList(10 << 20);
  root.WriteFile("list.txt", text);
  EncodeDataFile(root.Path() + "list.txt", root.Path() + "list.dat");
  return text.size();
}

void BM_DecodeDataFile(benchmark::State& state) {
  platform::testing::TempRoot root;
  const size_t textSize = StoreList(root);
  TStringList lines;
  for (auto _ : state) {
    DecodeDataFile(root.Path() + "list.dat", lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textSize));
}
BENCHMARK(BM_DecodeDataFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// As the programs load a file: into a new list each time, given back before the next load.
void BM_DecodeDataFileNewList(benchmark::State& state) {
  platform::testing::TempRoot root;
  const size_t textSize = StoreList(root);
  for (auto _ : state) {
    TStringList lines;
    DecodeDataFile(root.Path() + "list.dat", lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textSize));
}
BENCHMARK(BM_DecodeDataFileNewList)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Opening checks the whole file; the lines are then read a second time, as the reload does.
void BM_DataFileLines(benchmark::State& state) {
  platform::testing::TempRoot root;
  const size_t textSize = StoreList(root);
  for (auto _ : state) {
    const DataFileLines file(root.Path() + "list.dat");
    size_t bytes = 0;
    file.ForEachLine([&bytes](std::string_view line) { bytes += line.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textSize));
}
BENCHMARK(BM_DataFileLines)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace morvane
