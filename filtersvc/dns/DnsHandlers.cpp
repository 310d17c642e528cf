#include "filtersvc/dns/DnsHandlers.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filtersvc/connection/ConnectionLists.h"
#include "filtersvc/connection/CountryRule.h"
#include "filtersvc/connection/ProcessPath.h"
#include "filtersvc/dns/ZqZYRDNSParser.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/IPStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/zyString.h"
#include "netfilter/dnsblocker/DnsBlocker.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "platform/IgnoredError.h"

namespace morvane {
namespace {

// The room the blocking answer is made in.
constexpr size_t kBlockingAnswerRoom = 16001;

// Answers inside these are the local network's: they have no country.
constexpr const char* kPrivateSubnets[] = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};

enum class AnswerAction {
  kForward,   // the answer as it came
  kBlock,     // the blocking answer in its place
  kWithhold,  // nothing
};

std::string KeyOf(talvolib::EndpointId id) {
  return std::to_string(id);
}

bool IsPrivateAddress(const std::string& address) {
  for (const char* subnet : kPrivateSubnets) {
    if (IsIPInSubnet(address, subnet)) return true;
  }
  return false;
}

bool IsDottedName(const std::string& name) {
  return IsNotEmptyStr(name) && Contains(name, ".");
}

// "  *program path*" for the ad blocker's lines; empty for the system's own programs.
std::string ProgramNote(const std::string& key) {
  std::string path;
  if (const std::shared_ptr<TSocketPrograms> programs = SocketPrograms.Get()) {
    path = programs->Find(key).value_or("");
  }
  if (FindFolded(path, "system") != std::string::npos ||
      FindFolded(path, "svchost") != std::string::npos) {
    return "";
  }
  return "  *" + path + "*";
}

// What the answer says about its question: the name asked, the first public IPv4 address
// answered and that address's country.
struct AnsweredName {
  std::string name;
  std::string address;
  std::string code;
  std::string country;
};

// The answers are walked in order up to the first IPv4 address: a private one ends the walk
// without a country; a public one is placed, its country noted as seen, and the answer logged
// to the console.
AnsweredName ReadAnswer(const TZqZYRDNSParser& parser, const std::string& key,
                        const std::string& note) {
  AnsweredName answered;
  if (parser.Rcode() != 0 || parser.Questions().Count() == 0) return answered;
  answered.name = parser.Questions().Item(0).name;
  for (const TZqZYRDNSResource& record : parser.Answers()) {
    if (IsValidIP(record.data.address)) answered.address = record.data.address;
    if (IsPrivateAddress(answered.address)) {
      answered.code.clear();
      answered.country.clear();
      return answered;
    }
    if (IsNotEmptyStr(answered.name) && IsNotEmptyStr(answered.address)) {
      if (CountryDatabaseOpen) {
        if (const std::shared_ptr<TGeoIP> geoIP = GeoIP.Get()) {
          answered.code = geoIP->GetCountryCode(answered.address);
          answered.country = geoIP->GetCountryName(answered.address);
          // A blank name would only be dropped again when the list is saved.
          const std::shared_ptr<TSeenCountries> seen = SeenCountries.Get();
          if (seen && IsNotEmptyStr(answered.country)) seen->Add(answered.country);
        }
      }
      SendConsoleLog(key + " [UDP Received answer ]" + answered.name + " -> " + answered.address +
                     " -- " + answered.country + " " + note);
      return answered;
    }
  }
  return answered;
}

// The decision on one answer, its counts and its lines; outside parental mode only.
AnswerAction ExamineAnswer(const std::string& key, talvolib::Bytes data) {
  const std::string note = ProgramNote(key);
  // One reading of the flag for the whole decision.
  const bool filterOn = FilterOn;

  TZqZYRDNSParser parser;
  if (!parser.ParseBuffer(data.data(), data.size())) {
    SendConsoleLog("Could not parse DNS buffer");
    // What could not be read could not be tested: while answers are filtered it goes no
    // further than a blocked one.
    return filterOn ? AnswerAction::kWithhold : AnswerAction::kForward;
  }
  const AnsweredName answered = ReadAnswer(parser, key, note);
  const std::string& name = answered.name;

  const std::string countryList = FilterServiceSettings.CountryList();
  if (TrimText(answered.country).size() > 1 && filterOn && countryList.size() > 1 &&
      CountryBlocked(countryList, answered.code)) {
    ++BlockedCount;
    if (IsNotEmptyStr(name)) {
      const std::string line = "BLOCK: " + name + " --> (" + answered.country + ") ";
      SendLog(line);
      SendConsoleLog(line);
      SendQXLog(line + note);
    }
    return AnswerAction::kBlock;
  }

  if (filterOn && IsDottedName(name)) {
    // Both host checks by one content, the one in force once a reload under way has ended.
    const TFilterStore::View inForce = FilterStore.ReadAfterReload();
    std::string matched, kind, matchList;
    if (IsAllowedHost(name, matched, kind) || !IsBlockedHost(name, matched, kind, matchList)) {
      ++QXAllowed;
      SendLog("---OK: " + name + " (" + matched + ") " + answered.country);
      SendQXLog("---OK: " + name + " --> (" + answered.country + ") " + note);
      return AnswerAction::kForward;
    }
    ++BlockedCount;
    ++QXBlocked;
    SendLog("BLOCK: " + name + " (" + matched + ") " + answered.country);
    SendQXLog("BLOCK: " + name + " --> (" + answered.country + ") " + note);
    return AnswerAction::kBlock;
  }

  if (IsNotEmptyStr(name)) {
    ++AllowedCount;
    ++QXAllowed;
    SendLog("---OK: " + name + " (ok) " + answered.country);
    SendQXLog("---OK: " + name + " --> (" + answered.country + ") ");
  }
  return AnswerAction::kForward;
}

// Only an answer that the library reports as made, and that lies within its room, goes to the
// program; the answer it replaces never does.
void PostBlockingAnswer(talvolib::EndpointId id, const talvolib::SocketAddress& origin,
                        talvolib::Bytes answer, const talvolib::UdpOptions* options) {
  std::vector<uint8_t> blocking(kBlockingAnswerRoom);
  size_t length = blocking.size();
  if (quillet::blockDnsResponse(answer, blocking, length) != quillet::BlockResult::kBlocked ||
      length == 0 || length > blocking.size()) {
    return;
  }
  talvolib::nf_udpPostReceive(id, origin, talvolib::Bytes(blocking.data(), length), options);
}

}  // namespace

void udpCreated(talvolib::EndpointId id, const talvolib::UdpSocketInfo& info) {
  try {
    if (const std::shared_ptr<TSocketPrograms> programs = SocketPrograms.Get()) {
      programs->Add(KeyOf(id), ProgramPathOrSystem(info.processId));
    }
  } catch (const std::exception&) {
    // The socket's lines go without its program.
    platform::NoteIgnoredError("the socket created handler");
  }
}

void udpConnectRequest(talvolib::EndpointId id, talvolib::UdpConnectRequest& request) {
  try {
    if (const std::shared_ptr<TQueryDestinations> destinations = QueryDestinations.Get()) {
      destinations->Add(KeyOf(id), request.remoteAddress);
    }
    const TDnsRedirect redirect = DnsRedirect.Get();
    if (redirect.On && redirect.Address.family() == request.remoteAddress.family()) {
      request.remoteAddress = redirect.Address;
    }
  } catch (const std::exception&) {
    // The socket connects where the program asked.
    platform::NoteIgnoredError("the socket connect handler");
  }
}

void udpClosed(talvolib::EndpointId id, const talvolib::UdpSocketInfo&) {
  const std::string key = KeyOf(id);
  if (const std::shared_ptr<TQueryDestinations> destinations = QueryDestinations.Get()) {
    destinations->Remove(key);
  }
  if (const std::shared_ptr<TSocketPrograms> programs = SocketPrograms.Get()) {
    programs->Remove(key);
  }
}

talvolib::Status udpPostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                             talvolib::Bytes data, const talvolib::UdpOptions* options) {
  try {
    // One reading of the redirection for the whole decision.
    const TDnsRedirect redirect = DnsRedirect.Get();
    if (to.family() != redirect.Address.family()) {
      return talvolib::nf_udpPostSend(id, to, data, options);
    }

    std::string name;
    TZqZYRDNSParser parser;
    if (!parser.ParseBuffer(data.data(), data.size())) {
      SendLog("Could not parse DNS buffer");
    } else if (parser.Opcode() == 0 && parser.Questions().Count() == 1) {
      name = parser.Questions().Item(0).name;
    }
    if (const std::shared_ptr<TQueryDestinations> destinations = QueryDestinations.Get()) {
      destinations->Add(KeyOf(id), to);
    }
    if (IsDottedName(name)) {
      return talvolib::nf_udpPostSend(id, redirect.On ? redirect.Address : to, data, options);
    }
    return talvolib::Status::kSuccess;  // withheld
  } catch (const std::exception&) {
    return talvolib::Status::kFail;  // not sent
  }
}

void udpReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from, talvolib::Bytes data,
                const talvolib::UdpOptions* options) {
  try {
    const std::string key = KeyOf(id);
    std::optional<talvolib::SocketAddress> firstDestination;
    if (const std::shared_ptr<TQueryDestinations> destinations = QueryDestinations.Get()) {
      firstDestination = destinations->First(key);
    }
    // The program hears from the server it asked, also when the redirect server answered.
    const talvolib::SocketAddress origin = firstDestination.value_or(from);

    // The parental product filters on TCP: its answers go on unread.
    const AnswerAction action = QVPresent ? AnswerAction::kForward : ExamineAnswer(key, data);
    switch (action) {
      case AnswerAction::kForward:
        talvolib::nf_udpPostReceive(id, origin, data, options);
        break;
      case AnswerAction::kBlock:
        PostBlockingAnswer(id, origin, data, options);
        break;
      case AnswerAction::kWithhold:
        break;
    }
  } catch (const std::exception&) {
    // Nothing reaches the program that was not decided on.
    platform::NoteIgnoredError("the DNS answer handler");
  }
}

}  // namespace morvane
