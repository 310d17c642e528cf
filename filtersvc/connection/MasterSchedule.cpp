#include "filtersvc/connection/MasterSchedule.h"

#include <memory>
#include <string>

#include "filtersvc/state/FilterServiceSettings.h"
#include "foundation/ZqZYRTimeMgmtData.h"
#include "platform/Guarded.h"

namespace morvane {
namespace {

// A week and the text it was made from; never changed once made, so any thread reads it.
struct ParsedSchedule {
  explicit ParsedSchedule(std::string from) : text(std::move(from)) { week.SetAsString(text); }
  std::string text;
  TZqZYRTimeMgmtData week;
};

// Replaced whole when the text changes; two threads that see the change at once both make a
// week of the same text, and either serves.
platform::Guarded<std::shared_ptr<const ParsedSchedule>> parsedSchedule;

std::shared_ptr<const ParsedSchedule> CurrentSchedule() {
  std::string text = FilterServiceSettings.MSTTM();
  std::shared_ptr<const ParsedSchedule> current = parsedSchedule.Get();
  if (current && current->text == text) return current;
  current = std::make_shared<const ParsedSchedule>(std::move(text));
  parsedSchedule.Set(current);
  return current;
}

}  // namespace

bool MasterScheduleAllows(platform::Clock::TimePoint when) {
  return CurrentSchedule()->week.IsAllowed(when);
}

}  // namespace morvane
