// The log service "TALVOLSV": receives the activity and search lines that the filter service
// sends, each datagram one gzip member, and hands them to the log writer. Activity lines come
// to port 6012, search lines to the port of the setting `SLPort` (6013 by default); both
// listeners take datagrams from this machine only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "logsvc/Logger.h"
#include "platform/ServiceModule.h"
#include "platform/ServiceTimer.h"
#include "platform/UdpListener.h"

namespace morvane::logsvc {

inline constexpr const char* kLogServiceDisplayName = "TALVO Logging Service";

inline constexpr const char* kLogListenAddress = "127.0.0.1";
inline constexpr int kActivityLogPort = 6012;
inline constexpr int kDefaultSearchLogPort = 6013;

class TzqsServiceSvc : public platform::ServiceModule {
 public:
  // Sets the names and the unhandled-exception handler; opens nothing.
  TzqsServiceSvc();
  // Closes the listeners, then writes the activity lines still buffered.
  ~TzqsServiceSvc() override;

  // The application's handler of unhandled exceptions, from any thread: an error entry in
  // the event log.
  void AppException(const std::exception& error) const;

 private:
  void NtServiceStart(bool& started);
  void NtServiceStop(bool& stopped);
  void StartWork();
  void IdUDPServer1UDPRead(std::string_view datagram);
  void IdUDPServer2UDPRead(std::string_view datagram);
  void IdUDPServer1RunEnd();
  void IdUDPServer2RunEnd();
  void ListenerError(std::exception_ptr error) const;

  // Used by both listeners' threads and the service thread; guards itself.
  Logger logger_;
  // Writes the activity lines that have waited their quiet time; on the service thread.
  platform::ServiceTimer flushTimer_;
  // The texts of the datagrams of the listener's current run of datagrams, each listener's
  // own, used on its thread only: written together when the run ends.
  std::vector<std::string> activityTexts_;
  std::vector<std::string> searchTexts_;
  // Activity lines. Activated and deactivated on the service thread; its handler runs on its
  // own thread.
  platform::UdpListener IdUDPServer1;
  // Search lines; as IdUDPServer1.
  platform::UdpListener IdUDPServer2;
};

}  // namespace morvane::logsvc
