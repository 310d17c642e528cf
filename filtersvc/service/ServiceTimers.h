// The filter service's periodic work after its start, in five timers on the service thread:
// a 15-second pass that follows the control panel (settings, reload requests, a change of the
// console user, the hourly re-check of the categories' hours, DNS redirection changes) and
// keeps the counters and the seen-country file; a 2-second and a 1-second pass that switch
// filtering on and off as `BLKON`, `UnBlkTime` and the suspend command say and put the hosts
// file back; a 1-minute pass with uptime reports and a restart of a packet filter that is not
// running; and the optional reports every `FTI` minutes.
//
// Everything here runs on the service thread, one handler at a time; the packet-filter
// handlers read what the passes write (FilterServiceState, the settings, the filter store).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/ServiceTimer.h"

namespace asio {
class io_context;
}

namespace morvane {

// "D days H hours M mins" of the whole minutes since `since`, as the uptime reports give it.
std::string UptimeText(platform::Clock::TimePoint since);

class TServiceTimers {
 public:
  // Makes and enables the timers in the start's order: the 15-second timer (its first tick
  // after 5 s), the 2-second and 1-minute timers, then the report timer with `FTI` (read into
  // WantedFTI and written back), then the 1-second timer. `StartDriver` opens the packet
  // filter, as the start does.
  TServiceTimers(asio::io_context& io, platform::Clock::TimePoint serviceStartTime,
                 std::function<bool()> startDriver);
  // Frees the timers: no handler runs after.
  ~TServiceTimers() = default;
  TServiceTimers(const TServiceTimers&) = delete;
  TServiceTimers& operator=(const TServiceTimers&) = delete;

  // The handlers, each called by its timer.
  void svTimerTimer();
  void SuspendTimerTimer();
  void MinuteTimerTimer();
  void FTimerTimer();
  void SecondTimerTimer();

 private:
  void LoadUserFilters(bool onlyWhenChanged);
  static void ReloadRedirectServer();
  static void SaveSeenCountries();

  const platform::Clock::TimePoint ServiceStartTime;
  const std::function<bool()> StartDriver;
  // The console user at the pass before; empty until the first pass, so that it loads.
  std::string LastUser;

  platform::ServiceTimer svTimer;
  platform::ServiceTimer SuspendTimer;
  platform::ServiceTimer MinuteTimer;
  // The report period in minutes that FTimer runs with.
  int32_t CurrentFTI;
  platform::ServiceTimer FTimer;
  platform::ServiceTimer SecondTimer;
};

}  // namespace morvane
