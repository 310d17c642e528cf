// A forced update pass of the parental product fetching its 18 files, 1,000,000 list entries
// in all, from a local HTTP server: the time of a pass and the process's peak resident size
// after it; and a pass whose list is over the download cap: the peak while it is refused. The pass
// runs in this process with the service's own HTTP client; run it inside tools/isolated.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <asio.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/ServiceTimer.h"
#include "platform/testing/HttpFileServer.h"
#include "platform/testing/TempRoot.h"
#include "updatesvc/UpdatePass.h"

namespace morvane::updatesvc {
namespace {

constexpr int kEntries = 1000000;
const char* const kLists[] = {
    "QVAdult.dat",    "QVAuctions.dat",   "QVChat.dat",     "QVChatflags.dat", "QVDating.dat",
    "QVFiltList.dat", "QVFreeEmail.dat",  "QVGambling.dat", "QVJobs.dat",      "QVK12.dat",
    "QVK12fun.dat",   "QVMalUri.dat",     "QVPrivacy.dat",  "QVProxies.dat",   "QVSclNet.dat",
    "QVAds.dat",      "QVSearchWords.dat"};

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The settings store and data folders under the root, with the parental product's marker.
void InstallParentalProduct(platform::testing::TempRoot& root) {
  StartSettingsKey();
  InitFolders();
  AppDir.Set(root.Path() + "opt/morvane/");
  root.WriteFile("opt/morvane/#QV.txt", "");
}

void BM_UpdatePassOfAMillionEntries(benchmark::State& state) {
  platform::testing::TempRoot root;
  InstallParentalProduct(root);

  platform::testing::HttpFileServer server;
  const int perList = kEntries / static_cast<int>(std::size(kLists));
  int served = 0;
  for (size_t list = 0; list < std::size(kLists); ++list) {
    const int count = list + 1 == std::size(kLists) ? kEntries - served : perList;
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "M host" + std::to_string(served + i) + ".bench.example\r\n";
    }
    served += count;
    server.Put(kLists[list], EncodeDataBytes(text));
  }
  server.Put("QVCfgs.dat", EncodeDataBytes("cfg"));
  server.Put("ip58.dat", std::string("\xe1\xff\xff\x6f\xff\xff", 6));
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UDS", Variant(server.Host()));

  asio::io_context io;
  platform::ServiceTimer timer(io, kFirstPassDelay, [] {});
  TUpdatePass pass;
  const long before = PeakResidentKiB();
  for (auto _ : state) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UN", Variant(EncodeScrambledInt(2)));
    pass.svTimerTimer(timer);
  }
  state.counters["entries"] = served;
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKiB()) / 1024.0;
  state.counters["peak_rss_before_MiB"] = static_cast<double>(before) / 1024.0;
  if (ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LUNUM", Variant(0)).AsInteger() !=
      18) {
    state.SkipWithError("the pass did not fetch every list");
  }
}
BENCHMARK(BM_UpdatePassOfAMillionEntries)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

// The process's resident size at its peak since the last ResetPeak, in MiB.
double PeakSinceResetMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A forced pass whose adult list is 500 MB, over the download cap, from a local server that
// makes the bytes as it sends them: with its length declared (0) or in chunks (1). The peak
// resident size during the pass, against the size before it.
void BM_UpdatePassOfAListOverTheCap(benchmark::State& state) {
  platform::testing::TempRoot root;
  InstallParentalProduct(root);
  platform::testing::HttpFileServer server;
  constexpr uint64_t kListBytes = 500'000'000;
  server.PutGenerated("QVAdult.dat", kListBytes, state.range(0) == 0);
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UDS", Variant(server.Host()));

  asio::io_context io;
  platform::ServiceTimer timer(io, kFirstPassDelay, [] {});
  TUpdatePass pass;
  double before = 0;
  double peak = 0;
  for (auto _ : state) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UN", Variant(EncodeScrambledInt(2)));
    ResetPeak();
    before = PeakSinceResetMiB();
    pass.svTimerTimer(timer);
    peak = PeakSinceResetMiB();
  }
  state.counters["sent_MB"] = static_cast<double>(server.GeneratedBytesSent()) / 1e6;
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = peak;
  state.counters["cap_MiB"] = static_cast<double>(kMaxDownloadSize >> 20);
}
BENCHMARK(BM_UpdatePassOfAListOverTheCap)
    ->ArgName("chunked")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace morvane::updatesvc
