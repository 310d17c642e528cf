// The filter service "TALVOFSV": its identity, install hooks, and the start and stop handlers.
// The start waits for the network, reads the settings, chooses the DNS server the service uses
// and redirects to, takes over a newly downloaded country database and opens the packet filter;
// the service counts as started only when the filter could be opened.
//
// The handlers run on the service thread one at a time; the install hooks in the process that
// runs the install command. What the start sets up for the filter's handler threads lives in
// FilterServiceState. A stop while the start waits (for the network, between the attempts to
// open the filter) ends the start, and the stop handler follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filtersvc/service/ServiceTimers.h"
#include "filtersvc/suspend/SuspendCommand.h"
#include "platform/Clock.h"
#include "platform/ServiceModule.h"
#include "platform/UdpListener.h"

namespace morvane {

inline constexpr const char* kFilterServiceName = "TALVOFSV";
inline constexpr const char* kFilterServiceDisplayName = "TALVO Filter Service";

class TzqsServiceSvc : public platform::ServiceModule {
 public:
  // The service's names, its dependency on the network and its hooks; opens nothing.
  TzqsServiceSvc();

  // The framework calls these; tests call them directly.
  void NtServiceStart(bool& started);
  void NtServiceStop(bool& stopped);
  void NtServiceAfterInstall();
  void NtServiceBeforeUninstall(bool& uninstall);

  // Up to ten attempts of StartFilter, one second apart (after a success as well); the outcome
  // goes to the activity, console and debug lines. A stop ends the attempts, without lines.
  // Service thread.
  bool StartDriver();

  // The periodic work that follows the start: the timers, the master schedule, the country
  // list, the suspend listener, the ad blocker's counters; and its end at stop (nothing when
  // the start ended before the work began). Service thread.
  void StartWork();
  void StopWork();

  // The suspend command's port on every interface: 5151 unless set before the start (0 for a
  // free one, whose number IdUDPServer1 tells).
  int SuspendPort = kSuspendPort;
  // Activated by StartWork and deactivated by StopWork on the service thread; its handler runs
  // on the listener's thread.
  platform::UdpListener IdUDPServer1;

 private:
  // The waits of the start: the machine's DNS server, then the filtering DNS host through it.
  // Each tries once a second, at most the given number of times, until a stop is requested.
  std::string WaitForDnsServer(int32_t attempts);
  std::string WaitForFilteringDnsHost(const std::string& server, int32_t attempts);
  static void DetectProducts();
  // DnsRedirect := the flag with the address it redirects to, in one step.
  static void ChooseRedirectAddress(bool redirect);
  static void OpenCountryDatabase();

  // Service thread only.
  platform::Clock::TimePoint ServiceStartTime{};
  // From StartWork to StopWork.
  std::unique_ptr<TServiceTimers> Timers;
};

}  // namespace morvane
