// What the filter service's start sets up and the packet-filter handlers read on the driver's
// threads. Who writes each field is noted with it; any thread may read. Flags and counters are
// atomics, texts and objects guarded copies, so no reader sees half a value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "filtersvc/state/SeenCountries.h"
#include "foundation/GeoIP.h"
#include "netfilter/packetfilter/SocketAddress.h"
#include "platform/Guarded.h"

namespace morvane {

// The DNS server of the service's own look-ups and the target of DNS redirection; the start
// ends it with ":" and the port. Written by the start and a redirect reload (service thread).
extern platform::Guarded<std::string> DnsServer;
// The IPv6 redirect server; "[address]:port" once the start has added the port, else empty.
// Written as DnsServer.
extern platform::Guarded<std::string> DnsServer6;
// DNS redirection as the DNS handlers see it: on for this run (`RDDNS` as read, off when the
// chosen server fails its check) and where redirected queries go (all zero when none could be
// parsed). Replaced whole, as DnsServer is written, so that no handler pairs the flag of one
// setting with the address of another.
struct TDnsRedirect {
  bool On = false;
  talvolib::SocketAddress Address;
};
extern platform::Guarded<TDnsRedirect> DnsRedirect;

// HTTPS filtering: on in parental mode, off in ad-blocker mode. Written by the start and the
// 15-second pass (service thread).
extern std::atomic<bool> HttpsFiltering;
// Filtering is in force now. Written by the start, the timers and the connect-request handler.
extern std::atomic<bool> FilterOn;
// The packet filter is open: StartDriver's outcome. Written on the service thread.
extern std::atomic<bool> FilterRunning;
// The first load of the user's settings and lists has ended: until then an ordinary user's
// connection is refused, since nothing could judge it. Set once by LoadFilters (service
// thread).
extern std::atomic<bool> ListsInForce;

// The optional-report period in minutes that the service wants: `FTI` as StartWork reads it,
// changed by a list file's control line. Service thread.
extern std::atomic<int32_t> WantedFTI;

// Refused connections and blocked pages and answers, and allowed requests and answers, since
// the last reset. Counted by the handlers, reset by the start and at midnight; 32 bits, wrapping.
extern std::atomic<int32_t> BlockedCount;
extern std::atomic<int32_t> AllowedCount;
// The ad blocker's blocked and allowed answers, kept across runs under the `QX` subkey. Read by
// the start, counted by the DNS handlers.
extern std::atomic<int32_t> QXBlocked;
extern std::atomic<int32_t> QXAllowed;

// The machine's local user names and DNS servers, each joined by ",", for the reports.
// Written by the start.
extern platform::Guarded<std::string> LocalUsersText;
extern platform::Guarded<std::string> DnsServersText;

// The report client's host as the service has set it: the stored name until the start puts the
// resolved address in its place. Written on the service thread.
extern platform::Guarded<std::string> ReportClientHost;

// The country database and the countries seen in answers. Made by the start and dropped by the
// stop (service thread), after the packet filter has closed; null while the service is stopped.
extern platform::Guarded<std::shared_ptr<TGeoIP>> GeoIP;
extern std::atomic<bool> CountryDatabaseOpen;
extern platform::Guarded<std::shared_ptr<TSeenCountries>> SeenCountries;

}  // namespace morvane
