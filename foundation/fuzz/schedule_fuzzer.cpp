// A weekly schedule text as the settings store holds it, and a moment to test against it: four
// bytes of seconds since 1970, then the text. Beyond the sanitizers' checks: the text reads back
// as its first 168 characters, "1" set and anything else clear, and IsAllowed answers by the
// hour of the week the moment falls in.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "foundation/ZqZYRTimeMgmtData.h"
#include "platform/testing/Fuzzing.h"

namespace {

using morvane::TZqZYRTimeMgmtData;
using platform::testing::FuzzRequire;

std::string Normalised(std::string_view text) {
  std::string week(TZqZYRTimeMgmtData::TextLength, '0');
  for (size_t i = 0; i < week.size() && i < text.size(); ++i) {
    if (text[i] == '1') week[i] = '1';
  }
  return week;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  uint32_t seconds = 0;
  for (int i = 0; i < 4; ++i) seconds = seconds << 8 | input.TakeByte();
  const std::string_view text = input.Rest();

  TZqZYRTimeMgmtData week;
  week.SetAsString(text);
  const std::string stored = week.GetAsString();
  FuzzRequire(stored == Normalised(text), "the text reads back as its first 168 hours");
  TZqZYRTimeMgmtData again;
  again.SetAsString(stored);
  FuzzRequire(again.GetAsString() == stored, "a stored week reads back unchanged");

  const time_t moment = seconds;
  std::tm local{};
  localtime_r(&moment, &local);
  const bool allowed = week.IsAllowed(std::chrono::system_clock::from_time_t(moment));
  FuzzRequire(allowed == (stored[local.tm_wday * 24 + local.tm_hour] == '1'),
              "IsAllowed answers by the hour of the week");
  return 0;
}
