// A per-user settings file's text, read as a settings load reads it, at a moment from the first
// four bytes (seconds since 1970). The filter folder holds one of the optional lists. Beyond the
// sanitizers' checks: one digit per category line, a strictness of 1 to 9, category files that
// each stay in the filter folder and are named once, and no more active categories than lines
// that are on.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace morvane;
using platform::testing::FuzzRequire;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const platform::testing::TempRoot& machine = platform::testing::FuzzMachine();
  InitFolders();
  machine.WriteFile(FiltDir.Get().substr(machine.Path().size()) + "QVDeltas.dat", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  uint32_t seconds = 0;
  for (int i = 0; i < 4; ++i) seconds = seconds << 8 | input.TakeByte();
  TStringList lines;
  SetListText(lines, input.Rest());

  const TSettingsFileContent content = ReadFilterSettingsLines(
      lines, std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
  const TFilterSettings& settings = content.Settings;

  size_t on = 0;
  for (char digit : settings.CategoryDigits) {
    FuzzRequire(digit == '0' || digit == '1', "a category digit is 0 or 1");
    if (digit == '1') ++on;
  }
  FuzzRequire(settings.AnyCategoryEnabled == (on > 0), "a category is enabled when a line is on");
  FuzzRequire(settings.CategoryDigits.size() <= lines.size(), "at most one digit per line");
  FuzzRequire(settings.TextMatches >= 1 && settings.TextMatches <= 9, "a strictness of 1 to 9");
  FuzzRequire(content.ActiveCount >= 0 && static_cast<size_t>(content.ActiveCount) <= on,
              "only lines that are on are active");
  for (size_t i = 0; i < settings.CategoryFiles.size(); ++i) {
    const std::string& file = settings.CategoryFiles[i];
    FuzzRequire(!file.empty() && file != "." && file != ".." &&
                    file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                "a category file stays in the filter folder");
    for (size_t j = 0; j < i; ++j) {
      FuzzRequire(!EqualsFolded(file, settings.CategoryFiles[j]), "a category file is named once");
    }
  }
  return 0;
}
