// The control lines of the list files that are meant for this machine. A reload records them
// while it files its lines and applies them in file order once the lists they came with are in
// force: the report switches go into the new content, the rest into the settings store.
#pragma once

#include <string>
#include <vector>

#include "filtersvc/lists/FilterInForce.h"

namespace morvane {

struct TListControl {
  enum class Kind {
    kProcessReport,      // "FCP20" + machine id
    kDNSReport,          // "FSD20"
    kUserReport,         // "FCU20"
    kSearchReport,       // "FSS20"
    kReportHostSetting,  // "FLH20"
    kReportPortSetting,  // "FLP20"
    kReportPeriod,       // "FTM20"
  };
  Kind kind;
  std::string value;
};

using TListControls = std::vector<TListControl>;

// The switches after the lines, in file order, over those before; a switch is on when its
// value is "true" (letters folded).
TReportSwitches SwitchesAfter(const TListControls& Controls, TReportSwitches Switches);

// The report host (`FHost`), report port (`FPort`, 6016 for no number) and report period
// (`FTI` and WantedFTI, 15 for no number, with its console line; a period outside
// kReportMinutes is ignored), in file order. Service thread.
void ApplyListControls(const TListControls& Controls);

}  // namespace morvane
