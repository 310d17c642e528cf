// talvofsv: the filter service "TALVOFSV" and its command line.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filtersvc/service/FilterEngine.h"
#include "filtersvc/service/talvoFiltCommon.h"
#include "filtersvc/service/talvoFiltSvService.h"
#include "filtersvc/suspend/SuspendCommand.h"
#include "foundation/LoggerUDP.h"
#include "foundation/Startup.h"
#include "netfilter/linux/LinuxDriver.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "platform/EventLog.h"
#include "platform/ProcessLimits.h"
#include "platform/ServiceManager.h"

int main(int argc, char** argv) {
  morvane::StartFoundation();
  // Every filtered connection holds two descriptors for its life.
  if (!platform::RaiseOpenFileLimit()) {
    morvane::WriteDebugLog("The open file limit could not be raised.");
  }
  // This machine's traffic, under the driver name the service opens.
  netfilter::LinuxDriver driver(
      {.log = [](const std::string& text) { morvane::WriteDebugLog(text); },
       .warn =
           [](const std::string& text) {
             platform::ReportEvent(morvane::kFilterServiceName, platform::EventType::Warning, text);
           },
       .attachedFilters = talvolibp::AttachedFilters,
       .certificateSubject = talvolibp::RootSSLCertSubject,
       .servicePorts =
           [] {
             std::vector<std::uint16_t> ports = morvane::LocalChannelPorts();
             ports.push_back(morvane::kSuspendPort);
             return ports;
           }});
  talvolib::DriverBinding binding(morvane::DriverName(), driver);
  // Started by the service manager, perhaps after a crash: other users wait for the lists from
  // this moment on, and the service's own look-ups do not wait on a predecessor's table.
  if (const char* service = std::getenv(platform::kServiceEnvironmentVariable);
      service != nullptr && strcasecmp(service, morvane::kFilterServiceName) == 0) {
    driver.HoldForStart();
  }
  return morvane::RunServiceProgram(morvane::FilterServiceProgram(), argc, argv);
}
