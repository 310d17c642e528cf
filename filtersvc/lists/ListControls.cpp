/*
 * Carries out recorded list control lines: SwitchesAfter sets the four report switches over a
 * given set, and ApplyListControls writes the report host, port and period to the settings store.
 * Both walk the lines in order, so a later line of a kind overrides an earlier one.
 */
#include "filtersvc/lists/ListControls.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "filtersvc/lists/FilterText.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LoggerUDP.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"

namespace morvane {
namespace {

constexpr int32_t kDefaultReportMinutes = 15;

std::optional<int32_t> DecimalNumber(std::string_view text) {
  // from_chars takes no '+', so one is stripped first: "+30" gives 30.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text, one out of int32 range, or one with text after the digits, such as "30m", gives
  // no number.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

TReportSwitches SwitchesAfter(const TListControls& Controls, TReportSwitches Switches) {
  for (const TListControl& control : Controls) {
    // Any value but "true", such as "yes" or "1", turns the switch off.
    const bool on = EqualsFolded(control.value, "true");
    switch (control.kind) {
      case TListControl::Kind::kProcessReport:
        Switches.ProcessReportOn = on;
        break;
      case TListControl::Kind::kDNSReport:
        Switches.DNSReportOn = on;
        break;
      case TListControl::Kind::kUserReport:
        Switches.UserReportOn = on;
        break;
      case TListControl::Kind::kSearchReport:
        Switches.SearchReportOn = on;
        break;
      // Host, port and period lines are left to ApplyListControls.
      default:
        break;
    }
  }
  return Switches;
}

void ApplyListControls(const TListControls& Controls) {
  for (const TListControl& control : Controls) {
    switch (control.kind) {
      case TListControl::Kind::kReportHostSetting:
        // The host is stored Base64-encoded.
        WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FHost",
                        Variant(EncodeBase64(control.value)));
        break;
      case TListControl::Kind::kReportPortSetting:
        WriteRegVariant(
            HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FPort",
            Variant(EncodeScrambledInt(DecimalNumber(control.value).value_or(kReportPort))));
        break;
      case TListControl::Kind::kReportPeriod: {
        // A missing number falls back before the range check, so the default goes through InRange
        // like a parsed period.
        const std::optional<int32_t> minutes =
            InRange("FTM20 report minutes",
                    DecimalNumber(control.value).value_or(kDefaultReportMinutes), kReportMinutes);
        // Out of range, neither WantedFTI nor the stored FTI changes, and no console line is sent.
        if (!minutes) break;
        WantedFTI = *minutes;
        FilterServiceSettings.WriteFTI(*minutes);
        SendConsoleLog("Timer interval: " + std::to_string(*minutes));
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace morvane
