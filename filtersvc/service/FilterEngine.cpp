#include "filtersvc/service/FilterEngine.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "filtersvc/connection/ConnectionHandlers.h"
#include "filtersvc/connection/ConnectionLists.h"
#include "filtersvc/dns/DnsHandlers.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OsDetect.h"
#include "foundation/QVFolderStuff.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"

namespace morvane {
namespace {

using talvolib::Rule;

constexpr std::uint32_t kFilterAndAnnounce =
    talvolib::kFilterFilter | talvolib::kFilterAnnounceConnectRequest;  // 18

Rule PortRule(std::int32_t protocol, std::int32_t direction, std::uint16_t port,
              std::uint32_t flag) {
  Rule rule{};
  rule.protocol = protocol;
  rule.direction = direction;
  rule.remotePort = htons(port);
  rule.filteringFlag = flag;
  return rule;
}

Rule LoopbackRule() {
  Rule rule{};
  rule.ipFamily = talvolib::kFamilyIPv4;
  rule.remoteIpAddress = {127, 0, 0, 1};
  rule.remoteIpAddressMask = {255, 0, 0, 0};
  rule.filteringFlag = talvolib::kFilterAllow;
  return rule;
}

talvolibp::ProtocolEventTable ServiceEvents() {
  talvolibp::ProtocolEventTable events;
  events.threadStart = threadStart;
  events.threadEnd = threadEnd;
  events.tcpConnectRequest = tcpConnectRequest;
  events.tcpConnected = tcpConnected;
  events.tcpClosed = tcpClosed;
  events.udpCreated = udpCreated;
  events.udpConnectRequest = udpConnectRequest;
  events.udpClosed = udpClosed;
  events.dataAvailable = dataAvailable;
  events.dataPartAvailable = dataPartAvailable;
  events.tcpPostSend = tcpPostSend;
  events.tcpPostReceive = tcpPostReceive;
  events.tcpSetConnectionState = tcpSetConnectionState;
  events.udpPostSend = udpPostSend;
  events.udpPostReceive = udpPostReceive;
  events.udpSetConnectionState = udpSetConnectionState;
  return events;
}

// The library's own driver table with the TCP data entry passed through and the UDP datagram
// entry taken by the DNS handler.
talvolib::DriverEventTable DriverEvents() {
  talvolib::DriverEventTable events = talvolibp::pfc_getNFEventHandler();
  talvolib::TcpDataEvent libraryReceive = events.tcpReceive;
  events.tcpReceive = [libraryReceive](talvolib::EndpointId id, talvolib::Bytes data) {
    if (libraryReceive) libraryReceive(id, data);
  };
  events.udpReceive = udpReceive;
  return events;
}

void DriverInitError(talvolib::Status status) {
  const char* line = nullptr;
  switch (status) {
    case talvolib::Status::kFail:
      line = "Driver init error: FAIL";
      break;
    case talvolib::Status::kInvalidEndpointId:
      line = "Driver init error: INVALID ENDPOINT ID";
      break;
    case talvolib::Status::kNotInitialized:
      line = "Driver init error: STATUS NOT INITIALIZED";
      break;
    case talvolib::Status::kIoError:
      line = "Driver init error: STATUS IO ERROR";
      break;
    default:
      return;
  }
  WriteDebugLog(line);
  SendLog(line);
}

void AddTcpRules() {
  talvolib::nf_addRule(LoopbackRule(), false);
  for (std::uint16_t port : PortListEntries(FilterServiceSettings.FilteredPorts())) {
    talvolib::nf_addRule(
        PortRule(talvolib::kProtocolTcp, talvolib::kDirectionBoth, port, kFilterAndAnnounce),
        false);
  }
  for (std::uint16_t port : PortListEntries(FilterServiceSettings.BlockedPorts())) {
    talvolib::nf_addRule(
        PortRule(talvolib::kProtocolTcp, talvolib::kDirectionBoth, port, talvolib::kFilterBlock),
        false);
  }
  talvolib::nf_addRule(
      PortRule(talvolib::kProtocolTcp, talvolib::kDirectionBoth, 0, talvolib::kFilterAllow), false);
}

// Each goes in front of the one before, so the list starts with the last.
void AddUdpRules() {
  using talvolib::kDirectionAny;
  using talvolib::kProtocolUdp;
  talvolib::nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 0, talvolib::kFilterAllow), true);
  talvolib::nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 80, talvolib::kFilterBlock), true);
  talvolib::nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 443, talvolib::kFilterBlock), true);
  talvolib::nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 53, talvolib::kFilterFilter), true);
  talvolib::nf_addRule(PortRule(kProtocolUdp, talvolib::kDirectionIn, 53, talvolib::kFilterFilter),
                       true);
}

}  // namespace

std::string DriverName() {
  return TOSInfo::Is64BitSystem() ? "qvnf64" : "qvnf32";
}

std::vector<uint16_t> PortListEntries(const std::string& list) {
  std::vector<uint16_t> ports;
  size_t start = 0;
  for (;;) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string entry = list.substr(start, comma - start);
    size_t digits = 0;
    while (digits < entry.size() && std::isspace(static_cast<unsigned char>(entry[digits]))) {
      ++digits;
    }
    if (digits < entry.size() && (entry[digits] == '+' || entry[digits] == '-')) ++digits;
    const bool allDigits =
        digits < entry.size() && entry.find_first_not_of("0123456789", digits) == std::string::npos;
    if (allDigits) {
      errno = 0;
      const long number = std::strtol(entry.c_str(), nullptr, 10);
      // A number beyond 32 bits is no number to the setting's reader either.
      if (errno == 0 && number >= INT32_MIN && number <= INT32_MAX) {
        ports.push_back(static_cast<uint16_t>(number));  // modulo 65536
      }
    }
    if (comma == list.size()) break;
    start = comma + 1;
  }
  return ports;
}

bool StartFilter() {
  SendLog("Starting filter...");
  SendQXLog("Starting Fennack filter...");
  if (!CreateConnectionLists()) return false;

  const talvolibp::ProtocolEventTable events = ServiceEvents();
  SendLog("Initializing protocol filters");
  if (!talvolibp::pfc_init(events, TempDir.Get())) {
    SendLog("Failed init protocol filters");
    FreeConnectionLists();  // a later attempt makes new ones
    return false;
  }
  if (HttpsFiltering) talvolibp::pfc_setRootSSLCertSubject(kRootSSLCertSubject);

  const std::string driver = DriverName();
  SendLog(driver == "qvnf64" ? "Init 64 driver" : "Init 32 driver");
  const talvolib::Status status = talvolib::nf_init(driver, DriverEvents());
  if (status != talvolib::Status::kSuccess) {
    DriverInitError(status);
    talvolibp::pfc_free();
    FreeConnectionLists();
    return false;
  }

  if (!QXPresent) AddTcpRules();
  AddUdpRules();
  if (talvolib::Driver* bound = talvolib::FindBoundDriver(driver)) bound->RulesInPlace();
  return true;
}

void StopFilter() {
  talvolibp::pfc_free();
  talvolib::nf_free();
  // Only now: no handler runs any more that could hold on to a list.
  FreeConnectionLists();
}

}  // namespace morvane
