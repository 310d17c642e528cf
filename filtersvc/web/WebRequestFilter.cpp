#include "filtersvc/web/WebRequestFilter.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/state/LogLineText.h"
#include "filtersvc/web/BlockPage.h"
#include "filtersvc/web/FormDecode.h"
#include "filtersvc/web/HttpObjectText.h"
#include "filtersvc/web/HttpRequest.h"
#include "filtersvc/web/RequestTags.h"
#include "filtersvc/web/SearchRewrite.h"
#include "filtersvc/web/SocialNetworks.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LoggerUDP.h"

namespace morvane {
namespace {

constexpr size_t kShortReportAddress = 50;

// "label: address (pattern)", or for a long address its first 50 characters and "...".
std::string ShortReport(const std::string& label, const std::string& address,
                        const std::string& pattern) {
  if (address.size() > kShortReportAddress) {
    return label + " " + address.substr(0, kShortReportAddress) + "... (" + pattern + ")";
  }
  return label + ": " + address + " (" + pattern + ")";
}

void ReportWordHit(const std::string& label, const std::string& address,
                   const std::string& pattern) {
  ConsoleOneLine(label + ": " + address + " (" + pattern + ")");
  ReportOneLine(ShortReport(label, address, pattern));
}

bool Block(const std::string& line, const std::string& matchList, const std::string& address,
           talvolib::EndpointId id) {
  LogOneLine(line);
  ConsoleOneLine(matchList);
  ++BlockedCount;
  SendBlockPage(address, id);
  return true;
}

bool Alert(const std::string& line) {
  LogOneLine(line);
  ++AllowedCount;
  return false;
}

// Logs what was posted to a social network: the status text, or a comment on the one network.
void LogSocialPost(const std::string& address, std::string_view body) {
  if (Contains(address, std::string(kTwitterDomain) + "/status")) {
    const std::string text = URLDecode(FormFieldText(body, "status="));
    if (!text.empty()) LogOneLine("Twitter post: " + text);
  }
  if (Contains(address, std::string(kFacebookDomain) + "/ajax")) {
    std::string text = URLDecode(FormFieldText(body, "status="));
    if (text.empty()) text = URLDecode(FormFieldText(body, "add_comment_text="));
    if (!text.empty()) LogOneLine("Facebook msg post: " + text);
  }
}

bool IsSocialNetworkHost(std::string_view host) {
  return Contains(host, kFacebookDomain) || Contains(host, kFacebookContentDomain) ||
         Contains(host, kTwitterDomain);
}

// The lists' verdict on an address whose host is not on the allow list: whether the request
// is blocked (a block page sent in its place), once the address is blocked or only logged as
// an alert; none when the lists leave it to the other checks.
std::optional<bool> ListVerdict(const std::string& address, const std::string& host, bool goodOnly,
                                bool blocking, talvolib::EndpointId id) {
  std::string category, kind, matchList;
  if (IsBlockedHost(address, category, kind, matchList)) {
    if (blocking) return Block("BLOCK (" + category + "): " + address, matchList, address, id);
    return Alert("ALERT (" + category + "): " + host + " ");
  }
  if (goodOnly || CountURLRegex(address, 1, category, matchList, kind)) {
    if (goodOnly) category = "Not on allowable sites list";
    if (goodOnly || blocking) {
      return Block("BLOCK: " + address + " (" + category + ")", matchList, address, id);
    }
    return Alert("ALERT: " + address + " (" + category + ")");
  }
  return std::nullopt;
}

// Another host the request names (its Host beside a target that names one, the connection's
// TLS server name), judged by the lists as the host it is sent to is: a server may serve it.
std::optional<bool> OtherHostVerdict(const std::string& other, std::string_view path, bool goodOnly,
                                     bool blocking, talvolib::EndpointId id) {
  std::string address = other + std::string(path);
  std::string matched, kind;
  if (IsUntestedAddress(address) || IsAllowedHost(address, matched, kind)) return std::nullopt;
  std::erase(address, '+');
  return ListVerdict(address, other, goodOnly, blocking, id);
}

// The object's line and header are read once, into `request`; what the checks change is
// written back to the object.
bool FilterRequest(HttpRequest& request, talvolibp::PFObject* object, bool blocking,
                   talvolib::EndpointId id) {
  std::string address = Lowered(request.Address());
  ConsoleOneLine("Checking: " + address);

  // The whole decision by one content, the one in force once a reload under way has ended.
  const TFilterStore::View inForce = FilterStore.ReadAfterReload();

  // Web searches are forced into safe-search mode, then judged as they go on: a search form
  // is no way past the lists.
  if (IsSearchRequestLine(request.Line())) {
    request.ReplaceLine(RewriteSearchLine(request.Line(), inForce.Lists().SearchRewrites()));
    WriteStatusStream(object, request.Line());
    address = Lowered(request.Address());
  }

  // The User-Agent tag and the token header, written back in one go.
  if (talvolibp::PFHeader* header = request.Header()) {
    TagUserAgentField(header);
    AddTokenField(header);
    talvolibp::PFStream* stream = talvolibp::PFObject_getStream(object, kHeaderStream);
    talvolibp::PFStream_reset(stream);
    talvolibp::pfc_writeHeader(stream, header);
  }

  const std::string& host = request.Host();
  const bool goodOnly = inForce.Settings().AllowGoodOnly;
  for (const std::string& other : request.OtherHosts()) {
    const std::string_view path = std::string_view(address).substr(host.size());
    if (std::optional<bool> verdict = OtherHostVerdict(other, path, goodOnly, blocking, id)) {
      return *verdict;
    }
  }

  if (IsUntestedAddress(address)) return false;

  std::string pattern, kind;
  if (CountWordRegex(address, 1, pattern, kind)) {
    ReportWordHit("X-URI", address, pattern);
    ReportOneLine("X-URI, " + address + " (" + pattern + ")");
  }

  std::string matched;
  if (IsAllowedHost(address, matched, kind)) {
    LogOneLine("Whitelist: " + address);
    ++AllowedCount;
    return false;
  }

  std::erase(address, '+');

  std::string body;
  if (IsSocialNetworkHost(host) && !HeaderValue(request.Header(), "Content-Type").empty() &&
      StartsWithFolded(request.Method(), "POST")) {
    if (!ReadStreamText(object, kBodyStream, body)) return false;
    address += body;
    if (!body.empty()) LogSocialPost(address, body);
  }

  if (!body.empty() && CountWordRegex(body, 1, pattern, kind)) {
    ReportWordHit(blocking ? "X-CONTENT" : "X-SPCL", address, pattern);
  }

  if (std::optional<bool> verdict = ListVerdict(address, host, goodOnly, blocking, id)) {
    return *verdict;
  }

  const bool searchAddress = Contains(address, "/search") || Contains(address, "dogpile") ||
                             Contains(address, "/query=") || Contains(address, "images") ||
                             Contains(address, "q=");
  std::string category, matchList;
  if (searchAddress && CheckSearchURL(address, category, kind, matchList)) {
    if (blocking) return Block("BLOCK (" + category + "): " + host + " ", matchList, address, id);
    return Alert("ALERT (" + category + "): " + host + " ");
  }
  return false;
}

}  // namespace

bool FilterHTTPRequest(talvolibp::PFObject* Object, bool Blocking, talvolib::EndpointId Id) {
  try {
    HttpRequest request(Object);
    return FilterRequest(request, Object, Blocking, Id);
  } catch (const std::exception&) {
    // Out of memory on a huge request: it goes on as it is rather than the handler failing.
    return false;
  }
}

}  // namespace morvane
