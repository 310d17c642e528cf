// One country lookup (text to code) on a database shaped like a real one: many thousands of
// networks of /8 to /24, some single addresses, so walks run 8 to 32 records deep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "foundation/GeoIP.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// Links at or above this value end a walk and hold a country as the offset from it; smaller links
// are record indices.
constexpr uint32_t kCountryBegin = 0xFFFF00;

// One network to store: its address with the host bits zero, its prefix length in bits, and its
// country number.
struct Network {
  uint32_t address;
  int length;
  int country;
};

// Records of two little-endian 24-bit links; shorter networks first, so longer ones refine them.
std::string BuildDatabase(std::vector<Network> networks) {
  // The stable sort by length is needed because a /8 written after a /24 inside it would overwrite
  // the record link on the /24's path with a leaf and cut it off.
  std::stable_sort(networks.begin(), networks.end(),
                   [](const Network& a, const Network& b) { return a.length < b.length; });
  // Record 0 is the root. Both of its links start as country 0, which is what addresses in no
  // network resolve to.
  std::vector<std::array<uint32_t, 2>> records{{kCountryBegin, kCountryBegin}};
  for (const Network& network : networks) {
    uint32_t record = 0;
    for (int depth = 0; depth < network.length; ++depth) {
      // Bit `depth`, counted from the top, picks the link: side 0 for a 0 bit, side 1 for a 1 bit.
      const int side = (network.address >> (31 - depth)) & 1;
      if (depth == network.length - 1) {
        records[record][side] = kCountryBegin + static_cast<uint32_t>(network.country);
        break;
      }
      // A leaf on the path is split into a new record whose two links keep that leaf's country, so
      // the rest of the shorter network still resolves to it.
      if (records[record][side] >= kCountryBegin) {
        const uint32_t inherited = records[record][side];
        // The link is set before push_back, which may reallocate `records`.
        records[record][side] = static_cast<uint32_t>(records.size());
        records.push_back({inherited, inherited});
      }
      record = records[record][side];
    }
  }
  std::string bytes;
  for (const auto& links : records) {
    for (uint32_t link : links) {
      // Each link is written as three bytes, lowest first, so each record takes six bytes in index
      // order.
      for (int shift = 0; shift < 24; shift += 8) bytes += static_cast<char>(link >> shift);
    }
  }
  return bytes;
}

std::string Dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

class GeoIPFixture {
 public:
  GeoIPFixture() {
    std::mt19937 random(58);
    std::vector<Network> networks;
    for (int i = 0; i < 200000; ++i) {
      const int length = i % 100 == 0 ? 32 : 8 + static_cast<int>(random() % 17);
      // A shift by 32 is undefined for a 32-bit value, hence the /32 case; length 8 gives
      // 0xFF000000.
      const uint32_t mask = length == 32 ? ~0u : ~(~0u >> length);
      // Countries run from 1 to kCountryCount - 1, never the root's 0.
      networks.push_back({static_cast<uint32_t>(random()) & mask, length,
                          1 + static_cast<int>(random() % (TGeoIP::kCountryCount - 1))});
    }
    for (int i = 0; i < 4096; ++i) addresses.push_back(Dotted(static_cast<uint32_t>(random())));
    // Single addresses are the deepest walks: all 32 bits.
    for (int i = 0; i < 4096; i += 100) deepest.push_back(Dotted(networks[i].address));
    // The networks are moved only after `deepest` has copied the /32 addresses, at indices that
    // are multiples of 100.
    root_.WriteFile("ip58.dat", BuildDatabase(std::move(networks)));
    geo.OpenDatabase(root_.Path() + "ip58.dat");
  }

  TGeoIP geo;
  std::vector<std::string> addresses;
  std::vector<std::string> deepest;

 private:
  platform::testing::TempRoot root_;
};

void LookUp(benchmark::State& state, std::vector<std::string> GeoIPFixture::*list) {
  // The fixture is built on the first call and shared by every benchmark and thread; the member
  // pointer picks the list to cycle through.
  static GeoIPFixture fixture;
  const std::vector<std::string>& addresses = fixture.*list;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.geo.GetCountryCode(addresses[next]));
    if (++next == addresses.size()) next = 0;
  }
}

void BM_GetCountryCode(benchmark::State& state) {
  LookUp(state, &GeoIPFixture::addresses);
}
void BM_GetCountryCodeDeepest(benchmark::State& state) {
  LookUp(state, &GeoIPFixture::deepest);
}

BENCHMARK(BM_GetCountryCode)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetCountryCodeDeepest)->Repetitions(10)->ReportAggregatesOnly(true);
// Four threads, each with its own `next`, query the one shared `geo` at once.
BENCHMARK(BM_GetCountryCode)->Threads(4)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace morvane
