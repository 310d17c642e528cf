// One update pass, the work of each tick of the update service's timer: finds the product
// installed beside the program, cleans old logs when asked to, downloads the configuration
// deltas, the application deltas and the product's category lists with the country database
// when they are due or asked for, stamps each step in the settings store, and raises `RLD` so
// that the filter service reloads. Every step goes to the update log and the console channel.
//
// A downloaded file replaces the one in use only when it came whole and decodes within the
// data files' bound to a text with no zero byte (a scrambled data file), or has a country
// database's search tree ("ip58.dat"); a category list must also hold entries, and keep at
// least a tenth of those of the list it replaces. It is written beside its destination and
// renamed over it. The pass logs "Update process complete." only when every file it fetched
// was taken. Runs on the service thread, one pass at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/HttpClient.h"
#include "platform/ServiceTimer.h"

namespace morvane::updatesvc {

// The maker's update server: the default of `UDS`. The application-delta server `UDSD` has
// none.
inline constexpr const char* kUpdateServerHost = "updates.kelderan.example";

inline constexpr std::chrono::milliseconds kFirstPassDelay{15000};
inline constexpr std::chrono::milliseconds kPassInterval{300000};
inline constexpr std::chrono::milliseconds kDeltaConnectTimeout{30000};
// Longer than the largest list takes over a slow line, short enough that a server which trickles
// forever cannot hold up every later pass.
inline constexpr std::chrono::minutes kDownloadTimeLimit{15};
// The longest list the maker serves is a few tens of megabytes.
inline constexpr size_t kMaxDownloadSize = size_t{256} << 20;

// What the product found beside the program decides.
struct TProduct {
  std::string_view Tag;
  std::string_view Marker;       // in AppDir
  std::string_view ProgramFile;  // in AppDir, looked for when no marker is there
  std::string_view UserAgentPrefix;
  std::string_view DetectionLine;
  std::vector<std::string_view> FileList;
  int DeltaHours;
  int ListHours;
};

class TUpdatePass {
 public:
  explicit TUpdatePass(HttpClientFactory makeClient = MakeCurlHttpClient);

  // One pass; sets `timer`'s interval to 5 minutes once its downloads are done. An error
  // outside the guarded downloads (a stamp that is no date and time, the adapters that cannot
  // be listed for the User-Agent) ends the pass and passes on.
  void svTimerTimer(platform::ServiceTimer& timer);

  // "QX", "QV" or "QW" from the last pass that found a product; empty before.
  const std::string& ProductTag() const { return productTag_; }

  // How long a download may receive nothing; tests shorten it.
  std::chrono::seconds ReadTimeout{60};
  // True when the service is to stop: the download under way is cancelled and the pass skips
  // the rest of its downloads. Asked on the download's thread. Empty: never.
  std::function<bool()> StopRequested;

 private:
  // Sets the product flags and the pass's product; null when none is present.
  const TProduct* DetectProduct();
  void CleanUpLogs() const;
  // Each true when it fetched; the list step also counts what it fetched.
  bool ConfigurationDeltas(const TProduct* product, const std::string& server);
  void ApplicationDeltas(const TProduct* product, const std::string& server);
  bool CategoryLists(const TProduct* product, const std::string& server, int32_t& listCount);

  std::unique_ptr<HttpClient> MakeClient(const TProduct* product,
                                         std::chrono::milliseconds connectTimeout) const;
  bool Stopping() const;
  void Log(std::string_view text) const;

  HttpClientFactory makeClient_;
  std::string productTag_;
  bool everyFileTaken_ = true;  // this pass refused or failed no file; set at its start
};

// The number of entries of the folder (a "/" added when missing) whose names match the mask of
// "*" and "?" ignoring case, files and sub-folders alike; 0 when the folder cannot be read.
int CountFiles(const std::string& folder, const std::string& mask);

}  // namespace morvane::updatesvc
