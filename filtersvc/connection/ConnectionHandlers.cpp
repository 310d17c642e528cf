#include "filtersvc/connection/ConnectionHandlers.h"

#include <memory>
#include <string>
#include <string_view>

#include "filtersvc/connection/CountryRule.h"
#include "filtersvc/connection/FilterOnRule.h"
#include "filtersvc/connection/MasterSchedule.h"
#include "filtersvc/connection/ProcessPath.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/mail/MailFilter.h"
#include "filtersvc/mail/NewsFilter.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/web/WebRequestFilter.h"
#include "filtersvc/web/WebResponseFilter.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "platform/Clock.h"
#include "platform/IgnoredError.h"

namespace morvane {

platform::Guarded<std::string> LastProcessName;

namespace {

// In the order they are attached, after HTTPS (100) when that is filtered: 500, web, 64, news,
// mail sent, mail received.
constexpr int kFiltersAfterHttps[] = {500, 200, 64, 900, 400, 300};

// The remote address without its port: dotted for IPv4 (also when it comes IPv4-mapped in an
// IPv6 address), the usual colon form for IPv6, so that the lists can name either and the
// lines show which it was. The country database knows IPv4 only and reads anything else as
// 0.0.0.0.
std::string RemoteAddressText(const talvolib::SocketAddress& remote) {
  std::string text = remote.ToText();
  if (!text.starts_with('[')) return text.substr(0, text.find(':'));
  text = text.substr(1, text.find(']') - 1);
  constexpr std::string_view kMapped = "::ffff:";
  if (text.starts_with(kMapped) && text.find('.') != std::string::npos) {
    text.erase(0, kMapped.size());
  }
  return text;
}

// The system's connections are those of root's sockets, whichever program holds them: a root
// program handed another user's socket does not make it the system's. A socket whose user
// cannot be found is not.
bool IsSystemConnection(const talvolib::TcpConnectionInfo& info) {
  return info.socketUserId == 0U;
}

// Before the first load of the lists nothing can judge an ordinary user's connection, so it is
// refused, unless filtering is switched off or suspended anyway.
bool AwaitingLists(const talvolib::TcpConnectionInfo& info) {
  return !ListsInForce && FilteringSwitchedOn(platform::Clock::Now()) && !IsSystemConnection(info);
}

void AttachFilter(talvolib::EndpointId id, int type) {
  talvolibp::pfc_addFilter(id, type, 0, talvolibp::kFilterPositionLast, 0);
}

// Whether the response's "Content-Type" names an HTML page, as the server wrote it.
bool IsHtmlResponse(talvolibp::PFObject* object) {
  talvolibp::PFHeaderPtr header = talvolibp::PFHeader_create();
  if (!talvolibp::pfc_readHeader(talvolibp::PFObject_getStream(object, 1), header.get())) {
    return false;
  }
  const std::string type = talvolibp::PFHeaderField_getValue(
      talvolibp::PFHeader_findFirstField(header.get(), "Content-Type"));
  return !type.empty() && type.find("text/html") != std::string::npos;
}

// Whether the object's filter consumed it (answered, blocked or posted it itself).
bool FilterObject(talvolib::EndpointId id, talvolibp::PFObject* object, bool filterOn) {
  switch (talvolibp::PFObject_getType(object)) {
    case talvolibp::kObjectHttpRequest:
      return FilterHTTPRequest(object, filterOn, id);
    case talvolibp::kObjectHttpResponse:
      return IsHtmlResponse(object) &&
             FilterHTTPResponse(object, filterOn, LastProcessName.Get(), id);
    case talvolibp::kObjectMailReceived:
      return FilterMailReceived(object, filterOn, id);
    case talvolibp::kObjectMailSent:
      return FilterMailSent(object, filterOn, id);
    case talvolibp::kObjectNewsRead:
      return FilterNewsRead(object, filterOn, id);
    case talvolibp::kObjectNewsPosted:
      return FilterNewsPost(object, filterOn, id);
    default:
      return false;
  }
}

}  // namespace

void threadStart() {}

void threadEnd() {}

void tcpClosed(talvolib::EndpointId, const talvolib::TcpConnectionInfo&) {}

void tcpConnectRequest(talvolib::EndpointId id, talvolib::TcpConnectionInfo& info) {
  try {
    // From `BLKON` and `UnBlkTime` as the timers last read them: a connection never waits on
    // the settings store, which another program may hold locked.
    if (AwaitingLists(info)) {
      info.filteringFlag = talvolib::kFilterBlock;
      SendConsoleLog("Refused until the filter lists are loaded: " +
                     ProgramPathOrSystem(info.processId));
      return;
    }
    // The whole decision by one content of the filter store.
    const TFilterStore::View inForce = FilterStore.Read();
    if (!RecomputeFilterOn()) return;

    const std::string address = RemoteAddressText(info.remoteAddress);

    // Outside the schedule's hours nothing goes, bypassed addresses included.
    if (!MasterScheduleAllows(platform::Clock::Now())) {
      info.filteringFlag = talvolib::kFilterBlock;
      talvolib::nf_tcpClose(id);
      return;
    }

    if (IsAllowedAddress(address)) {
      SendConsoleLog("Bypassing IP address: " + address);
      return;
    }

    if (QVPresent && CountryDatabaseOpen) {
      if (const std::shared_ptr<TGeoIP> geoIP = GeoIP.Get()) {
        const std::string code = geoIP->GetCountryCode(address);
        if (CountryBlocked(code)) {
          info.filteringFlag = talvolib::kFilterBlock;
          const std::string line = "BLOCK " + ProgramPathOrSystem(info.processId) +
                                   " (Country: " + geoIP->GetCountryName(address) + "): " + address;
          SendLog(line);
          SendConsoleLog(line);
          ++BlockedCount;
          talvolib::nf_tcpClose(id);
          return;
        }
      }
    }

    // Refused by the flag alone; there is nothing to close yet.
    if (IsBlockedAddress(address)) {
      info.filteringFlag = talvolib::kFilterBlock;
      SendLog("BLOCK (IP Address): " + address);
      ++BlockedCount;
    }
  } catch (const std::exception&) {
    // The connection goes on as the flag stands.
    platform::NoteIgnoredError("the connect request handler");
  }
}

void tcpConnected(talvolib::EndpointId id, const talvolib::TcpConnectionInfo& info) {
  try {
    const std::string address = RemoteAddressText(info.remoteAddress);
    const std::string program = ProgramPathOrSystem(info.processId);

    // One reading of the flag for the whole decision.
    const bool filterOn = FilterOn;
    int bypassHits = 0;
    int blockHits = 0;
    const bool systemProcess = IsSystemConnection(info);
    {
      TFilterStore::View inForce = FilterStore.Read();
      if (!systemProcess) {
        for (const std::string& entry : inForce.Lists().BypassPrograms()) {
          if (ContainsWildText(program, entry)) ++bypassHits;
        }
      }
      if (filterOn) {
        for (const std::string& entry : inForce.Lists().BlockedPrograms()) {
          if (ContainsWildText(program, entry)) ++blockHits;
        }
      }
    }

    bool bypass = false;
    if (systemProcess) {
      bypass = true;
      SendConsoleLog("Bypassing system process: " + program);
    }
    for (int hit = 0; hit < bypassHits; ++hit) {
      bypass = true;
      SendConsoleLog("Bypassing process: " + program);
    }
    if (IsAllowedAddress(address)) {
      SendConsoleLog("Bypassing IP address: " + address);
      bypass = true;
    }
    // Blocking comes last and wins over every bypass.
    for (int hit = 0; hit < blockHits; ++hit) {
      bypass = false;
      SendConsoleLog("Blocking process: " + program);
      talvolib::nf_tcpClose(id);
    }

    if (!filterOn || bypass) return;
    if (HttpsFiltering) AttachFilter(id, talvolibp::kFilterHttps);
    for (int type : kFiltersAfterHttps) AttachFilter(id, type);
    LastProcessName.Set(ProgramBaseName(program));
  } catch (const std::exception&) {
    // The connection goes on with the filters attached so far.
    platform::NoteIgnoredError("the connected handler");
  }
}

void dataAvailable(talvolib::EndpointId id, talvolibp::PFObject* object) {
  try {
    if (talvolibp::PFObject_isReadOnly(object)) return;
    const bool filterOn = FilterOn;
    if (filterOn && FilterObject(id, object, filterOn)) return;
    talvolibp::pfc_postObject(id, object);
  } catch (const std::exception&) {
    // Left to the library, as an object no filter has seen through.
    platform::NoteIgnoredError("the data handler");
  }
}

talvolibp::PartResult dataPartAvailable(talvolib::EndpointId id, talvolibp::PFObject* object) {
  try {
    const bool filterOn = FilterOn;
    if (!filterOn) return talvolibp::PartResult::kDefault;
    const int type = talvolibp::PFObject_getType(object);
    if (type == talvolibp::kObjectHttpResponse && IsHtmlResponse(object)) {
      return talvolibp::PartResult::kWholeObject;
    }
    if (type == talvolibp::kObjectHttpRequest && FilterHTTPRequest(object, filterOn, id)) {
      return talvolibp::PartResult::kAnswered;
    }
  } catch (const std::exception&) {
    platform::NoteIgnoredError("the object part handler");
  }
  return talvolibp::PartResult::kDefault;
}

talvolib::Status tcpPostSend(talvolib::EndpointId id, talvolib::Bytes data) {
  return talvolib::nf_tcpPostSend(id, data);
}

talvolib::Status tcpPostReceive(talvolib::EndpointId id, talvolib::Bytes data) {
  return talvolib::nf_tcpPostReceive(id, data);
}

talvolib::Status tcpSetConnectionState(talvolib::EndpointId id, bool suspended) {
  return talvolib::nf_tcpSetConnectionState(id, suspended);
}

talvolib::Status udpPostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                                talvolib::Bytes data, const talvolib::UdpOptions* options) {
  return talvolib::nf_udpPostReceive(id, from, data, options);
}

talvolib::Status udpSetConnectionState(talvolib::EndpointId id, bool suspended) {
  return talvolib::nf_udpSetConnectionState(id, suspended);
}

}  // namespace morvane
