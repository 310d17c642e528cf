#include "filtersvc/service/ServiceTimers.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>

#include "filtersvc/connection/FilterOnRule.h"
#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/mail/MailCounter.h"
#include "filtersvc/service/HostsFile.h"
#include "filtersvc/service/RedirectServer.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/FlogFunctions.h"
#include "foundation/IPStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SystemFacts.h"
#include "platform/FoldedText.h"
#include "platform/IgnoredError.h"
#include "platform/Processes.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
namespace Clock = platform::Clock;

constexpr auto kFirstPass = 5000ms;
constexpr auto kPass = 15000ms;
// The hourly window: the passes of minute 0 that begin before its 16th second.
constexpr int kHourlyWindowSeconds = 16;
// The category digits of the settings token while filtering is off.
constexpr const char* kNoCategoryDigits = "000000000000";

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

TimeOfDay LocalTimeOfDay(Clock::TimePoint when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

std::chrono::milliseconds ReportPeriod(int32_t minutes) {
  return std::chrono::minutes(minutes);
}

// `FTI` as the start reads it: the report period wanted until a list asks for another.
int32_t StartReportPeriod() {
  WantedFTI = FilterServiceSettings.ReadFTIAtStart();
  return WantedFTI;
}

// The user at the console without the machine's name; "System" when there is none.
std::string ConsoleUser() {
  try {
    const std::string user = GetInteractiveUser();
    const size_t slash = user.find('\\');
    return slash == std::string::npos ? user : user.substr(slash + 1);
  } catch (const std::exception&) {
    return "System";
  }
}

// The category digits while filtering is on, else none; the strictness; the number of
// settings files. Put in force only when it changed, as the token header reads it.
void RefreshSettingsToken() {
  const std::string cfgFiles = std::to_string(CountCfgFiles());
  std::string token;
  {
    const TFilterStore::View inForce = FilterStore.Read();
    const TFilterSettings& settings = inForce.Settings();
    token = (FilterOn ? settings.CategoryDigits : kNoCategoryDigits) +
            std::to_string(settings.TextMatches) + cfgFiles;
    if (token == settings.SettingsToken) return;
  }
  FilterStore.Update([&token](TFilterInForce& inForce) { inForce.Settings.SettingsToken = token; });
}

void RecomputeFilterOnFromSettings() {
  FilterServiceSettings.ReadSuspendState();
  RecomputeFilterOn();
}

// Whole minutes since then; none while the clock stands before it.
int64_t MinutesSince(Clock::TimePoint since) {
  const auto uptime = std::chrono::duration_cast<std::chrono::minutes>(Clock::Now() - since);
  return std::max<int64_t>(uptime.count(), 0);
}

}  // namespace

std::string UptimeText(Clock::TimePoint since) {
  const int64_t minutes = MinutesSince(since);
  const int64_t days = minutes / 1440;
  const int64_t hours = minutes / 60 - days * 24;
  return std::to_string(days) + " days " + std::to_string(hours) + " hours " +
         std::to_string(minutes % 60) + " mins";
}

TServiceTimers::TServiceTimers(asio::io_context& io, Clock::TimePoint serviceStartTime,
                               std::function<bool()> startDriver)
    : ServiceStartTime(serviceStartTime),
      StartDriver(std::move(startDriver)),
      svTimer(io, kFirstPass, [this] { svTimerTimer(); }),
      SuspendTimer(io, 2000ms, [this] { SuspendTimerTimer(); }),
      MinuteTimer(io, 60000ms, [this] { MinuteTimerTimer(); }),
      CurrentFTI(StartReportPeriod()),
      FTimer(io, ReportPeriod(CurrentFTI), [this] { FTimerTimer(); }),
      SecondTimer(io, 1000ms, [this] { SecondTimerTimer(); }) {}

void TServiceTimers::svTimerTimer() {
  try {
    CurrentUser.Set(ConsoleUser());
    if (QVPresent) {
      SendBeacon();
      FilterServiceSettings.ReadBLKSSL();
      HttpsFiltering = true;  // whatever `BLKSSL` holds; new connections follow it
      RefreshSettingsToken();
    }
    FilterServiceSettings.ReadPassValues();
    LogAccess = !FilterServiceSettings.LOGALL();

    const bool rld = FilterServiceSettings.ReadRLD();
    bool reload = rld;
    bool onlyWhenChanged = false;
    const TimeOfDay passTime = LocalTimeOfDay(Clock::Now());
    if (passTime.minute == 0 && passTime.second < kHourlyWindowSeconds) {
      // The categories' hours may have turned: reload when the files to load changed.
      if (!rld) {
        reload = true;
        onlyWhenChanged = true;
      }
      if (!IsValidIP(ReportClientHost.Get())) {
        const std::string server = DnsServer.Get();
        ReportClientHost.Set(GetFlagServer(server.substr(0, server.find(':'))));
        SetReportHost(ReportClientHost.Get());
      }
    }
    if (FilterServiceSettings.ReadRELOADRDDNS()) ReloadRedirectServer();
    SaveSeenCountries();
    if (!platform::EqualsFolded(CurrentUser.Get(), LastUser)) reload = true;
    if (reload) LoadUserFilters(onlyWhenChanged);

    RecomputeFilterOnFromSettings();
    LastUser = CurrentUser.Get();
    svTimer.SetInterval(kPass);

    const TimeOfDay now = LocalTimeOfDay(Clock::Now());
    if (now.minute == 0) {
      SendLog("Current statistics: " + std::to_string(BlockedCount) + " adresses blocked and " +
              std::to_string(AllowedCount) + " addresses allowed.");
      if (now.hour == 0) {
        BlockedCount = 0;
        AllowedCount = 0;
      }
    }
    FilterServiceSettings.WriteCounters(AllowedCount, BlockedCount);
    FilterServiceSettings.ReadCountryList();
  } catch (const std::exception&) {
    // The next pass tries again.
    platform::NoteIgnoredError("the counter timer");
  }
}

void TServiceTimers::LoadUserFilters(bool onlyWhenChanged) {
  try {
    LoadFilters(onlyWhenChanged);
  } catch (const std::exception& error) {
    // `RLD` stays set: the next pass loads again. The rest of this pass goes on.
    WriteDebugLog(std::string("Filter config load error: ") + error.what());
  }
}

void TServiceTimers::ReloadRedirectServer() {
  FilterServiceSettings.ReadRedirectOnReload();
  const bool redirect = FilterServiceSettings.RDDNS();
  DnsServer.Set(FilterServiceSettings.RDDNSSVR4());
  DnsServer6.Set(FilterServiceSettings.RDDNSSVR6());
  AppendDnsServerPort(FilterServiceSettings.RDDNSSVRPORT());
  // The switch and its target change in one step; switched off, the target stays as it was.
  TDnsRedirect next{.On = redirect, .Address = DnsRedirect.Get().Address};
  if (redirect) next.Address = ParseRedirectAddress().value_or(talvolib::SocketAddress{});
  DnsRedirect.Set(next);
}

void TServiceTimers::SaveSeenCountries() {
  const std::shared_ptr<TSeenCountries> seen = SeenCountries.Get();
  if (!seen || seen->Count() == seen->SavedCount()) return;
  try {
    seen->SaveToFile(AppDir.Get() + "CCseen.txt");
  } catch (const std::exception&) {
    // Saved at a later pass.
    platform::NoteIgnoredError("saving the seen countries");
  }
}

void TServiceTimers::SuspendTimerTimer() {
  try {
    RecomputeFilterOnFromSettings();
    RefreshSettingsToken();
    if (FilterOn) RestoreHostsFile();
    FilterServiceSettings.ReadMSTTM();
  } catch (const std::exception&) {
    platform::NoteIgnoredError("the suspend timer");
  }
}

void TServiceTimers::SecondTimerTimer() {
  try {
    RecomputeFilterOnFromSettings();
    AddMailCount(0);
    if (QXPresent) FilterServiceSettings.WriteQXCounters({QXBlocked, QXAllowed});
  } catch (const std::exception&) {
    platform::NoteIgnoredError("the second timer");
  }
}

void TServiceTimers::MinuteTimerTimer() {
  try {
    if (MinutesSince(ServiceStartTime) % 30 == 0)
      SendReport("Beacon ET: " + UptimeText(ServiceStartTime));
    if (!FilterRunning) {
      FilterRunning = StartDriver();
    } else if (std::string flagged; FindFlaggedProcesses(flagged)) {
      SendReport("Flagged process: " + flagged);
    }

    // A list's control line may have asked for another report period.
    const int32_t stored = FilterServiceSettings.ReadFTI();
    const int32_t wanted = WantedFTI;
    if (wanted != CurrentFTI) {
      FTimer.SetInterval(ReportPeriod(wanted));
      CurrentFTI = wanted;
    }
    if (stored != wanted) FilterServiceSettings.WriteFTI(wanted);
  } catch (const std::exception&) {
    platform::NoteIgnoredError("the report period timer");
  }
}

void TServiceTimers::FTimerTimer() {
  try {
    const TReportSwitches switches = FilterStore.Read().Switches();
    if (switches.ProcessReportOn) {
      std::string paths;
      for (const platform::ProcessInfo& process : platform::ListProcesses()) {
        if (process.programPath.empty()) continue;
        if (!paths.empty()) paths += ",";
        paths += process.programPath;
      }
      SendReport("FPMAC RProc: " + paths);
    }
    if (switches.UserReportOn) {
      const std::string report = "LUsrs: " + LocalUsersText.Get();
      SendReport(report);
      SendConsoleLog(report);
    }
    if (switches.DNSReportOn) {
      const std::string report = "DNSs: " + DnsServersText.Get();
      SendReport(report);
      SendConsoleLog(report);
    }
  } catch (const std::exception&) {
    platform::NoteIgnoredError("the report timer");
  }
}

}  // namespace morvane
