// The update service "TALVOUSV": one timer on the service thread whose every tick runs an
// update pass, the first 15 s after the start and then every 5 minutes. It listens to nothing
// and talks to the other programs only through the settings store, the files it downloads,
// its update log and console lines.
#pragma once

#include <exception>
#include <memory>

#include "platform/ServiceModule.h"
#include "platform/ServiceTimer.h"
#include "updatesvc/UpdatePass.h"

namespace morvane::updatesvc {

inline constexpr const char* kUpdateServiceName = "TALVOUSV";
inline constexpr const char* kUpdateServiceDisplayName = "TALVO Update Service";

class TzqsServiceSvc : public platform::ServiceModule {
 public:
  // Sets the names and the unhandled-exception handler; arms nothing.
  explicit TzqsServiceSvc(HttpClientFactory makeClient = MakeCurlHttpClient);

  // The application's handler of unhandled exceptions: an error entry in the event log; the
  // service goes on.
  void AppException(const std::exception& error) const;

  // The framework calls these on the service thread; tests call them directly.
  void NtServiceStart(bool& started);
  void NtServiceStop(bool& stopped);
  // Stores `InstallPath` and arms the update timer.
  void StartWork();
  // Frees the update timer: no pass runs after.
  void StopWork();

  // The pass the timer runs, for tests to shorten its read time-out and see its product.
  TUpdatePass Pass;
  // From StartWork to StopWork.
  std::unique_ptr<platform::ServiceTimer> svTimer;

 private:
  void svTimerTimer();
};

}  // namespace morvane::updatesvc
