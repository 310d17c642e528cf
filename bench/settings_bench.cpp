// One "read with default, then write back" of a ScrambledInt setting, as every program does
// for its ports and counters.
#include <benchmark/benchmark.h>

#include "foundation/RegFun.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

void BM_ReadAndWriteBackScrambledInt(benchmark::State& state) {
  platform::testing::TempRoot root;
  const std::string key = "SOFTWARE\\Classes\\CLSID\\{519B1951-0000-0000-0000-000000000000}\\TALVO";
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, "LPort", Variant(EncodeScrambledInt(6012)));
  for (auto _ : state) {
    std::string text =
        ReadRegVariant(HKEY_LOCAL_MACHINE, key, "LPort", Variant(EncodeScrambledInt(6012)))
            .AsString();
    int32_t port = DecodeScrambledInt(text);
    WriteRegVariant(HKEY_LOCAL_MACHINE, key, "LPort", Variant(EncodeScrambledInt(port)));
    benchmark::DoNotOptimize(port);
  }
}
BENCHMARK(BM_ReadAndWriteBackScrambledInt)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace morvane
