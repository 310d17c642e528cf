/*
 * Defines the shared values declared in FilterServiceState.h, each starting as a stopped service
 * would hold it: flags off and the handlers' counts at zero.
 */
#include "filtersvc/state/FilterServiceState.h"

namespace morvane {

platform::Guarded<std::string> DnsServer;
platform::Guarded<std::string> DnsServer6;
platform::Guarded<TDnsRedirect> DnsRedirect;

std::atomic<bool> HttpsFiltering{false};
std::atomic<bool> FilterOn{false};
std::atomic<bool> FilterRunning{false};
std::atomic<bool> ListsInForce{false};

// 30 minutes, the same value `fti_` holds before `FTI` is first read.
std::atomic<int32_t> WantedFTI{30};

std::atomic<int32_t> BlockedCount{0};
std::atomic<int32_t> AllowedCount{0};
// The ad blocker's two counters start at 1, as TQXCounters does, not at 0 like the other counts.
std::atomic<int32_t> QXBlocked{1};
std::atomic<int32_t> QXAllowed{1};

platform::Guarded<std::string> LocalUsersText;
platform::Guarded<std::string> DnsServersText;
platform::Guarded<std::string> ReportClientHost;

platform::Guarded<std::shared_ptr<TGeoIP>> GeoIP;
std::atomic<bool> CountryDatabaseOpen{false};
platform::Guarded<std::shared_ptr<TSeenCountries>> SeenCountries;

}  // namespace morvane
