// Files a list-file text and asks every matcher about a text, both from the input: the first
// byte picks the file (a category file, the allow list, the block list or a custom list), the
// second the count thresholds and TextMatches; then the list text up to a zero byte, then the
// text asked about. The lists are put in force with the report switches their control lines
// set. Beyond the sanitizers' checks: the combined host checks answer as their parts do, counts
// stop at the threshold, and what a matcher gives back comes from the text or the lists.
#include <memory>
#include <string>
#include <string_view>

#include "filtersvc/lists/FilterListFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ListControls.h"
#include "filtersvc/lists/ListMatching.h"
#include "foundation/SettingsKey.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace morvane;
using platform::testing::FuzzInput;
using platform::testing::FuzzRequire;

constexpr const char* kFiles[] = {"/Filt/QVAdult.dat", "/User/QVAllow.dat", "/User/QVBlock.dat",
                                  "/Custom/Custom.dat"};

bool EndsWithFolded(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsFolded(text.substr(text.size() - end.size()), end);
}

void CheckCount(bool hit, const std::string& kind, char letter, int threshold) {
  if (hit) {
    const int reached = threshold < 1 ? 1 : threshold;
    FuzzRequire(kind == letter + std::to_string(reached) + "x", "a count stops at its threshold");
  }
}

void AskMatchers(std::string_view text, int threshold) {
  const std::string_view host = ExtractHost(text);
  FuzzRequire(text.substr(0, host.size()) == host, "the host part starts the text");

  std::string category, kind, matches;
  const bool hostPattern = MatchBlockedHostRegex(text, category, kind, matches);
  const bool domain = MatchBlockedDomain(text, category, kind);
  const bool ending = MatchBlockedDomainSuffix(text, category);
  FuzzRequire(IsBlockedHost(text, category, kind, matches) == (hostPattern || domain || ending),
              "IsBlockedHost answers as its three checks");

  std::string matched;
  const bool allowedPattern = MatchAllowedHostRegex(text, matched, kind);
  FuzzRequire(!allowedPattern || text.find(matched) != std::string_view::npos,
              "an allowed-host hit is a part of the text");
  const bool allowedDomain = MatchAllowedDomain(text, matched, kind);
  const bool allowedEnding = MatchAllowedDomainSuffix(text, matched, kind);
  FuzzRequire(!allowedEnding || EndsWithFolded(host, matched),
              "an allowed ending ends the host part");
  FuzzRequire(
      IsAllowedHost(text, matched, kind) == (allowedPattern || allowedDomain || allowedEnding),
      "IsAllowedHost answers as its three checks");

  kind.clear();
  CheckCount(CountHostRegex(text, threshold, category, matches, kind), kind, 'R', threshold);
  kind.clear();
  CheckCount(CountURLRegex(text, threshold, category, matches, kind), kind, 'U', threshold);
  kind.clear();
  CheckCount(CountWordRegex(text, threshold, matched, kind), kind, 'F', threshold);
  MatchURLRegex(text, category, kind, matches);
  MatchNewsgroupRegex(text, matched, kind);
  if (MatchProxyPattern(text, matched, kind)) {
    FuzzRequire(text.find(matched) != std::string_view::npos, "a proxy hit is a part of the text");
  }
  IsBlockedAddress(text);
  IsAllowedAddress(text);
  CheckSearchURL(text, category, kind, matches);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Control lines are recorded for a machine with an id only.
  MachineID.Set("M0X7QA");
  FilterStore.Update([](TFilterInForce& inForce) { inForce.Settings.ProxiesOn = true; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const std::string path = kFiles[input.TakeByte() % std::size(kFiles)];
  const int threshold = input.TakeByte() % 5;
  const std::string_view listText = input.TakeUntilZero();

  TFilterListsBuilder builder;
  TListControls controls;
  try {
    FileFilterListText(path, listText, builder, controls);
  } catch (const std::exception&) {
    // A fault while filing keeps what was filed before it, as a reload does.
  }
  std::shared_ptr<const TFilterLists> lists = std::move(builder).Build();
  FilterStore.Update([&](TFilterInForce& inForce) {
    inForce.Lists = std::move(lists);
    inForce.Settings.TextMatches = threshold;
    inForce.Switches = SwitchesAfter(controls, inForce.Switches);
  });
  AskMatchers(input.Rest(), threshold);
  return 0;
}
