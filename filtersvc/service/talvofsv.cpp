// talvofsv: the filter service "TALVOFSV" and its command line.
#include "filtersvc/service/FilterEngine.h"
#include "filtersvc/service/talvoFiltCommon.h"
#include "foundation/LoggerUDP.h"
#include "foundation/Startup.h"
#include "netfilter/linux/LinuxDriver.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "platform/ProcessLimits.h"

int main(int argc, char** argv) {
  morvane::StartFoundation();
  // Every filtered connection holds two descriptors for its life.
  if (!platform::RaiseOpenFileLimit()) {
    morvane::WriteDebugLog("The open file limit could not be raised.");
  }
  // This machine's traffic, under the driver name the service opens.
  netfilter::LinuxDriver driver([](const std::string& text) { morvane::WriteDebugLog(text); });
  talvolib::DriverBinding binding(morvane::DriverName(), driver);
  return morvane::RunServiceProgram(morvane::FilterServiceProgram(), argc, argv);
}
