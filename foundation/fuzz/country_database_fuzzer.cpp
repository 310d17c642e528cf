// The input as the country database file: opened, then asked about fixed addresses, addresses
// made of its own bytes, and walks from a record, bit and address its first bytes give; its
// first line is also read as an address text. Beyond the sanitizers' checks: every answer is a
// country of the tables, its code and name from the same row.
#include <string>
#include <string_view>

#include "foundation/GeoIP.h"
#include "platform/testing/Fuzzing.h"

namespace {

using morvane::TGeoIP;
using platform::testing::FuzzRequire;

std::string Dotted(std::string_view bytes, size_t at) {
  std::string text;
  for (size_t i = at; i < at + 4; ++i) {
    if (!text.empty()) text += '.';
    text += std::to_string(i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0);
  }
  return text;
}

void Ask(const TGeoIP& database, const std::string& address) {
  const std::string code = database.GetCountryCode(address);
  const std::string name = database.GetCountryName(address);
  FuzzRequire(code.size() == 2, "a country code has two letters");
  FuzzRequire((code == "??") == name.empty(), "code and name come from one row");
  if (!TGeoIP::IsValidIPAddress(address)) {
    FuzzRequire(TGeoIP::IPToNumber(address) == 0, "an invalid address reads as 0.0.0.0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::testing::FuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const platform::testing::TempRoot& machine = platform::testing::FuzzMachine();
  machine.WriteFile("ip58.dat", std::string(bytes));
  TGeoIP database;
  database.OpenDatabase(machine.Path() + "ip58.dat");

  for (const char* address : {"0.0.0.0", "255.255.255.255", "93.184.216.34", " 10.0.0.1 ", "1.2.3",
                              "256.1.1.1", "", "a.b.c.d"}) {
    Ask(database, address);
  }
  for (size_t at : {size_t{0}, size / 2, size < 4 ? 0 : size - 4}) Ask(database, Dotted(bytes, at));
  Ask(database, std::string(bytes.substr(0, bytes.find('\n'))));

  platform::testing::FuzzInput input(data, size);
  uint32_t record = 0, address = 0;
  for (int i = 0; i < 3; ++i) record = record << 8 | input.TakeByte();
  const int bit = static_cast<int8_t>(input.TakeByte());
  for (int i = 0; i < 4; ++i) address = address << 8 | input.TakeByte();
  const int country = database.SeekCountry(record, bit, address);
  FuzzRequire(country >= 0 && country < TGeoIP::kCountryCount, "a walk ends in the tables");
  return 0;
}
