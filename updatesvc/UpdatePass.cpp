/*
 * Runs one update pass on each timer tick. It works out which product is installed from marker or
 * program files and reads the last-update stamps from the settings store. It then fetches
 * configuration deltas, application deltas and category lists over HTTP when their hours have
 * passed or an update is forced. Each file goes through Download, which checks the body before
 * replacing the destination, so a bad answer leaves the old file in force. DetectProduct runs
 * first because it sets productTag_, the Q?Present flags and, for the lock-out product, FiltDir.
 * The stamps, log names and destinations all depend on these.
 */
#include "updatesvc/UpdatePass.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/CompressStuff.h"
#include "foundation/DateTimeText.h"
#include "foundation/GeoIP.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OsDetect.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SharedSettings.h"
#include "foundation/StringList.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/FoldedText.h"
#include "platform/SystemPaths.h"
#include "updatesvc/StampText.h"
#include "updatesvc/UpdateLog.h"

namespace morvane::updatesvc {
namespace {

namespace Clock = platform::Clock;

// In the order a pass looks for them: the first present is the pass's product.
const TProduct kAdBlocker{
    .Tag = "QX",
    .Marker = "#QX.txt",
    .ProgramFile = "Fennack.exe",
    .UserAgentPrefix = "TALVO-QX v19 ",
    .DetectionLine = "Fennack Installed",
    .FileList = {"QVQXAds.dat", "ip58.dat"},
    .DeltaHours = 1,
    .ListHours = 168,
};
// QVSearchWords.dat in this list also decides whether ConfigurationDeltas fetches the word files.
const TProduct kParental{
    .Tag = "QV",
    .Marker = "#QV.txt",
    .ProgramFile = "QV11B.exe",
    .UserAgentPrefix = "TALVO-QV v20.10.5 ",
    .DetectionLine = "Morvane Installed",
    .FileList = {"QVAdult.dat", "QVAuctions.dat", "QVChat.dat", "QVChatflags.dat", "QVDating.dat",
                 "QVFiltList.dat", "QVFreeEmail.dat", "QVGambling.dat", "QVJobs.dat", "QVK12.dat",
                 "QVK12fun.dat", "QVMalUri.dat", "QVPrivacy.dat", "QVProxies.dat", "QVSclNet.dat",
                 "QVAds.dat", "QVSearchWords.dat", "ip58.dat"},
    .DeltaHours = 1,
    .ListHours = 168,
};
// With 0 hours for both kinds, HoursSince is always at least the limit, so every pass finds deltas
// and lists due.
const TProduct kLockOut{
    .Tag = "QW",
    .Marker = "#QW.txt",
    .ProgramFile = "Pellisk.exe",
    .UserAgentPrefix = "TALVO-QW v19 ",
    .DetectionLine = "Pellisk Installed",
    .FileList = {"ip58.dat"},
    .DeltaHours = 0,
    .ListHours = 0,
};

// Matched with Contains, which ignores case and finds the name anywhere inside a longer name.
constexpr const char* kCountryDatabase = "ip58.dat";

std::string Key() {
  return SettingsKeyPath();
}

// Values only this service reads or writes; the shared ones are in SharedSettings.h.
constexpr ScrambledIntSetting kUNF{"UNF", 1};
constexpr ScrambledIntSetting kUNC{"UNC", 1};
// Activity and update logs are kept for 180 days unless the store says otherwise.
constexpr ScrambledIntSetting kCUD1{"CUD1", 180};
constexpr ScrambledIntSetting kCUD2{"CUD2", 180};

// The stamp of the product under the subkey; a stored text that is no date and time raises.
Clock::TimePoint ReadStamp(const char* subkey, const std::string& tag) {
  const std::string key = Key() + "\\" + subkey;
  // A missing stamp defaults to 48 days ago, which is 1152 hours and past the 168-hour list
  // period, so a first pass fetches everything.
  const std::string stored =
      ReadRegVariant(HKEY_LOCAL_MACHINE, key, tag,
                     Variant(StampText(Clock::Now() - std::chrono::days(48))))
          .AsString();
  const Clock::TimePoint stamp = ParseStampText(stored);
  // Writes the stamp back in the current text form, which also stores the default when the value
  // was missing.
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, tag, Variant(StampText(stamp)));
  return stamp;
}

void WriteStamp(const char* subkey, const std::string& tag) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, Key() + "\\" + subkey, tag, Variant(StampText(Clock::Now())));
}

// Whole hours between the stamp and now, either way round.
int64_t HoursSince(Clock::TimePoint stamp) {
  const auto difference = Clock::Now() - stamp;
  // The absolute value makes a stamp ahead of the clock count too: one 200 hours in the future
  // gives 200, which is past 168.
  return std::chrono::duration_cast<std::chrono::hours>(difference < difference.zero() ? -difference
                                                                                       : difference)
      .count();
}

// The services' temporary folder without its "/"; raises when it is not the system's own, since
// the filter service takes what is left there.
std::string TempFolder() {
  std::string folder = platform::SystemPaths::ServiceTempDir();
  // A non-empty fault text means the folder was refused.
  if (const std::string fault = platform::MakePrivateFolder(folder); !fault.empty()) {
    throw std::runtime_error("Temporary folder refused: " + fault);
  }
  // Drops the trailing "/" that ServiceTempDir's result ends with; callers add their own.
  folder.pop_back();
  return folder;
}

bool Contains(std::string_view text, std::string_view part) {
  // strcasestr ignores case, so "qvqxads.dat" or a name that contains it also matches.
  return strcasestr(std::string(text).c_str(), std::string(part).c_str()) != nullptr;
}

std::string Destination(std::string_view name, const std::string& filtDir) {
  // The ad blocker's ads list is stored under the name QVAds.dat in the filter folder.
  if (Contains(name, "QVQXAds.dat")) return filtDir + "QVAds.dat";
  // The country database goes to the services' temporary folder as ip58.tmp, not to the filter
  // folder.
  if (Contains(name, kCountryDatabase)) return TempFolder() + "/ip58.tmp";
  return filtDir + std::string(name);
}

// A list must keep at least one in this many of the entries of the list it replaces: one that
// lost nearly all of them is a fault of the server, not a change of the list.
constexpr size_t kKeptShare = 10;

bool IsEntry(std::string_view line) {
  // The cast to unsigned makes bytes of 0x80 and above count; a line of only blanks, tabs or CR is
  // not an entry.
  return std::any_of(line.begin(), line.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

// The entries (lines not blank) of a downloaded data file's text. The system's texts end at a
// zero byte, so a text holding one would be taken as cut there: it is no text of its kind.
size_t DownloadedEntries(std::string_view stored, std::string_view name) {
  LineSplitter lines;
  size_t entries = 0;
  // The bool adds 0 or 1 per line.
  const auto line = [&entries](std::string_view text) { entries += IsEntry(text); };
  CheckDataBytes(stored, std::string(name), [&](std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
      throw std::runtime_error(std::string(name) + " holds a zero byte");
    }
    // Lines may span the text pieces, so LineSplitter carries a partial line over to the next
    // piece.
    lines.Feed(text, line);
  });
  // Counts a last line that has no line end.
  lines.Finish(line);
  return entries;
}

// The entries of the list in force; 0 when there is none or it cannot be read.
size_t EntriesInForce(const std::string& path) {
  if (!platform::FileExists(path)) return 0;
  size_t entries = 0;
  try {
    // The counting happens while the object is constructed; the object itself is not used
    // afterwards.
    const DataFileLines counted(path,
                                [&entries](std::string_view line) { entries += IsEntry(line); });
  } catch (const EDataFileError& error) {
    SendConsoleLog(error.what());
    // Returning 0 sets no floor: entries × 10 < 0 is never true, so any list with entries replaces
    // an unreadable one.
    return 0;
  }
  return entries;
}

enum class FileKind { Configuration, List };

// Fetches server/name and puts it in the destination's place when it is what it should be;
// raises with the message the update log shows, leaving the destination as it was.
void Download(HttpClient& client, const std::string& server, std::string_view name,
              const std::string& destination, FileKind kind = FileKind::Configuration) {
  // Get raises EHttpError for anything but a whole 200 answer; the callers catch it and log it.
  const std::string body = client.Get("http://" + server + "/" + std::string(name));
  if (Contains(name, kCountryDatabase)) {
    // The country database is binary and is checked for its search tree instead of its lines.
    if (!TGeoIP::HasSearchTree(body)) {
      throw std::runtime_error(std::string(name) + " is not a country database");
    }
  } else {
    // Configuration files are counted too, so a zero byte or a failed data check rejects them, but
    // zero entries is allowed for them.
    const size_t entries = DownloadedEntries(body, name);
    if (kind == FileKind::List) {
      if (entries == 0) throw std::runtime_error(std::string(name) + " holds no entries");
      // Example: a list in force with 1000 entries rejects 99 new ones (990 < 1000) and accepts
      // 100 (1000 is not < 1000).
      if (const size_t inForce = EntriesInForce(destination); entries * kKeptShare < inForce) {
        throw std::runtime_error(std::string(name) + " holds " + std::to_string(entries) +
                                 " entries where the list in force holds " +
                                 std::to_string(inForce));
      }
    }
  }
  // The error is an errno value, shown through strerror.
  if (const int error = platform::ReplaceFileContents(destination, body); error != 0) {
    throw std::runtime_error("Cannot write " + destination + ": " + std::strerror(error));
  }
}

}  // namespace

TUpdatePass::TUpdatePass(HttpClientFactory makeClient) : makeClient_(std::move(makeClient)) {}

void TUpdatePass::svTimerTimer(platform::ServiceTimer& timer) {
  SendConsoleLog("Starting filter check...");
  // Starts true each pass; any failed download clears it, and that withholds the "complete" line.
  everyFileTaken_ = true;
  const TProduct* product = DetectProduct();
  const std::string filtDir = FiltDir.Get();
  SendConsoleLog("Filter dir: " + filtDir);
  int32_t listCount = 0;
  const std::string key = Key();
  const std::string updateServer =
      ReadPlainSetting(HKEY_LOCAL_MACHINE, key, "UDS", Variant(kUpdateServerHost)).AsString();
  const std::string deltaServer =
      ReadPlainSetting(HKEY_LOCAL_MACHINE, key, "UDSD", Variant("")).AsString();
  // Old logs are cleared only when the parental product is present.
  if (QVPresent) CleanUpLogs();
  SendConsoleLog("Checking filter count");
  SendConsoleLog(filtDir + " contains " + std::to_string(CountFiles(filtDir, "*.dat")) + " files");

  // Read after DetectProduct so that productTag_ names the product. A stamp that cannot be parsed
  // raises here and ends the pass before anything is fetched.
  const Clock::TimePoint listStamp = ReadStamp("UPF", productTag_);
  const Clock::TimePoint deltaStamp = ReadStamp("UPC", productTag_);
  const bool listsForced = ReadSetting(kUNF) > 0;
  // UN of 2 or more forces deltas and lists; UNF above 0 forces only the lists.
  const bool force = ReadSetting(shared::UN) >= 2;
  // With no product both limits are 0, so both kinds are due every pass.
  const int deltaHours = product != nullptr ? product->DeltaHours : 0;
  const int listHours = product != nullptr ? product->ListHours : 0;
  const bool deltasDue = force || HoursSince(deltaStamp) >= deltaHours;

  bool fetched = false;
  if (deltasDue) fetched = ConfigurationDeltas(product, updateServer);
  // Application deltas share the configuration deltas' due time and need a delta server that is
  // not blank.
  if (TrimText(deltaServer).empty() || !deltasDue) {
    SendConsoleLog("No app deltas available.");
  } else if (!Stopping()) {
    ApplicationDeltas(product, deltaServer);
  }
  if ((force || listsForced || HoursSince(listStamp) >= listHours) && !Stopping()) {
    // When the lists run, fetched becomes their result alone, replacing the configuration deltas'
    // result.
    fetched = CategoryLists(product, updateServer, listCount);
  }
  // The next pass comes kPassInterval after this one, whatever happened.
  timer.SetInterval(kPassInterval);
  // A taken download resets the forced update (UN) and sets RLD; LUNUM counts the lists taken this
  // pass.
  if (fetched) {
    WriteSetting(shared::LUNUM, listCount);
    WriteStamp("UPF", productTag_);
    WriteSetting(shared::UN, 0);
    WriteSetting(shared::RLD, true);
    if (everyFileTaken_) Log("Update process complete.");
  }
}

const TProduct* TUpdatePass::DetectProduct() {
  const std::string appDir = AppDir.Get();
  // The pointer to member lets one helper test either Marker or ProgramFile for all three
  // products.
  const auto present = [&](std::string_view TProduct::*file) {
    for (const TProduct* product : {&kAdBlocker, &kParental, &kLockOut}) {
      if (platform::FileExists(appDir + std::string(product->*file))) return true;
    }
    return false;
  };
  // If any product's marker exists, markers decide presence for all three; otherwise the program
  // files do.
  std::string_view TProduct::*file =
      present(&TProduct::Marker) ? &TProduct::Marker : &TProduct::ProgramFile;
  QXPresent = platform::FileExists(appDir + std::string(kAdBlocker.*file));
  QVPresent = platform::FileExists(appDir + std::string(kParental.*file));
  QWPresent = platform::FileExists(appDir + std::string(kLockOut.*file));

  // When several products are present, the ad blocker wins over the parental product, and that
  // wins over the lock-out.
  const TProduct* product = QXPresent   ? &kAdBlocker
                            : QVPresent ? &kParental
                            : QWPresent ? &kLockOut
                                        : nullptr;
  // With no product, productTag_ and FiltDir keep whatever they held before.
  if (product == nullptr) return nullptr;
  productTag_ = product->Tag;
  if (product == &kLockOut)
    FiltDir.Set(platform::SystemPaths::DataRoot() + "Kelderan/Pellisk/Geo/");
  SendConsoleLog(product->DetectionLine);
  return product;
}

void TUpdatePass::CleanUpLogs() const {
  const std::string key = Key();
  // CUOK defaults to false, so clean-up is off until it is turned on.
  if (!ReadRegVariant(HKEY_LOCAL_MACHINE, key, "CUOK", Variant(false)).AsBoolean()) return;
  const int32_t activityDays = ReadSetting(kCUD1);
  const int32_t updateDays = ReadSetting(kCUD2);
  Cleanup(ActivityLogDir.Get(), activityDays);
  Cleanup(UpdateLogDir.Get(), updateDays);
}

bool TUpdatePass::ConfigurationDeltas(const TProduct* product, const std::string& server) {
  // Delta downloads use kDeltaConnectTimeout; list downloads use the library's own limit.
  const std::unique_ptr<HttpClient> client = MakeClient(product, kDeltaConnectTimeout);
  Log("Downloading Filter Cfg Deltas");
  SendConsoleLog("Downloading Filter Cfg Deltas at " + DateTimeToStr(Clock::Now()));
  const std::string filtDir = FiltDir.Get();
  bool fetched = false;
  try {
    // The ad blocker's server name QVQXCfgs.dat is stored as QVCfgs.dat.
    if (product == &kAdBlocker) {
      const std::string path = filtDir + "QVCfgs.dat";
      Download(*client, server, "QVQXCfgs.dat", path);
      SendConsoleLog("Downloaded " + path);
      Log("Downloaded " + path);
      fetched = true;
    } else if (product == &kParental) {
      std::vector<std::string_view> names = {"QVCfgs.dat"};
      // The word files are fetched only when QVSearchWords.dat is already in the filter folder.
      if (platform::FileExists(filtDir + "QVSearchWords.dat")) {
        names.insert(names.end(), {"QVSearchWords.dat", "QVBodyWords.dat"});
      }
      // The first download that raises skips the rest of the names and the stamp, and fetched
      // stays false.
      for (const std::string_view name : names) {
        const std::string path = filtDir + std::string(name);
        SendConsoleLog("Connecting to: http://" + server + "/" + std::string(name));
        Download(*client, server, name, path);
        SendConsoleLog("Downloaded " + path);
        Log("Updated " + path);
      }
      fetched = true;
    }
    // Reached only when nothing raised. For the lock-out product, or with none, nothing is
    // downloaded, yet the stamp and UNC are still updated.
    WriteStamp("UPC", productTag_);
    WriteSetting(kUNC, 0);
  } catch (const std::exception& error) {
    everyFileTaken_ = false;
    const std::string line =
        std::string("Unable to update Filter Config Deltas . Error reported: ") + error.what();
    Log(line);
    SendConsoleLog(line);
  }
  return fetched;
}

void TUpdatePass::ApplicationDeltas(const TProduct* product, const std::string& server) {
  const std::unique_ptr<HttpClient> client = MakeClient(product, kDeltaConnectTimeout);
  Log("Downloading Filter App Deltas");
  SendConsoleLog("Downloading Filter App Deltas at " + DateTimeToStr(Clock::Now()));
  const std::string filtDir = FiltDir.Get();
  try {
    // For the ad blocker, the application deltas fetch the same file as its configuration deltas.
    if (product == &kAdBlocker) {
      const std::string path = filtDir + "QVCfgs.dat";
      Download(*client, server, "QVQXCfgs.dat", path);
      SendConsoleLog("Downloaded " + path);
      Log("Downloaded " + path);
    } else if (product == &kParental) {
      const std::string path = filtDir + "QVDeltas.dat";
      Download(*client, server, "QVDeltas.dat", path);
      SendConsoleLog("Downloaded " + path);
      Log("Updated " + path);
    }
  } catch (const std::exception& error) {
    everyFileTaken_ = false;
    const std::string line =
        std::string("Unable to update Filter App Deltas . Error reported: ") + error.what();
    Log(line);
    SendConsoleLog(line);
  }
}

bool TUpdatePass::CategoryLists(const TProduct* product, const std::string& server,
                                int32_t& listCount) {
  Log("Downloading Filters");
  SendConsoleLog("Downloading Filters");
  bool fetched = false;
  // Without a product no list is fetched, and the pass does not count as fetched.
  if (product == nullptr) return fetched;
  const std::string filtDir = FiltDir.Get();
  for (const std::string_view name : product->FileList) {
    // A stop request ends the loop before the next file; a running transfer is cancelled through
    // the client's Cancelled.
    if (Stopping()) break;
    // A fresh client for each file, with a connect timeout of zero, which means the library's own
    // limit.
    const std::unique_ptr<HttpClient> client = MakeClient(product, std::chrono::milliseconds(0));
    Log("Downloading " + std::string(name));
    try {
      const std::string destination = Destination(name, filtDir);
      Download(*client, server, name, destination, FileKind::List);
      if (Contains(name, "QVQXAds.dat")) SendConsoleLog("Downloaded " + destination);
      if (Contains(name, kCountryDatabase)) {
        SendConsoleLog("Downloaded " + TempFolder() + "/" + kCountryDatabase);
      }
      // Logged with the list's own name under the filter folder, even where Destination put it
      // elsewhere.
      const std::string updated = "Updated " + filtDir + std::string(name);
      SendConsoleLog(updated);
      Log(updated);
      ++listCount;
      fetched = true;
      // The stamp is written after each file taken, so a pass cut short still records its
      // progress.
      WriteStamp("UPF", productTag_);
      WriteSetting(kUNF, 0);
    } catch (const std::exception& error) {
      Log("Unable to update " + std::string(name) + " . Error reported: " + error.what());
      // fetched follows the last file tried: a failure after earlier successes leaves it false.
      fetched = false;
      everyFileTaken_ = false;
    }
  }
  return fetched;
}

std::unique_ptr<HttpClient> TUpdatePass::MakeClient(
    const TProduct* product, std::chrono::milliseconds connectTimeout) const {
  HttpClientOptions options;
  // Example: prefix "TALVO-QV v20.10.5 " followed by the machine ID and the abbreviated language
  // name in brackets; with no product the prefix is empty.
  options.UserAgent = std::string(product != nullptr ? product->UserAgentPrefix : "") +
                      GetMachineID() + " (" + GetLocaleString(LOCALE_SABBREVLANGNAME) + ")";
  options.ConnectTimeout = connectTimeout;
  options.ReadTimeout = ReadTimeout;
  options.TimeLimit = kDownloadTimeLimit;
  options.MaxBodySize = kMaxDownloadSize;
  // Handing StopRequested to the client makes a service stop end a transfer that is under way.
  options.Cancelled = StopRequested;
  return makeClient_(options);
}

bool TUpdatePass::Stopping() const {
  // StopRequested may be empty, so it is tested before it is called.
  return StopRequested && StopRequested();
}

void TUpdatePass::Log(std::string_view text) const {
  LogSysComment(text, productTag_);
}

int CountFiles(const std::string& folder, const std::string& mask) {
  std::string path = folder;
  // The mask is matched against names alone, so the folder only needs its trailing "/".
  if (path.empty() || path.back() != '/') path += '/';
  int count = 0;
  std::error_code error;
  // The error_code form turns a missing or unreadable folder into a count of 0 instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    const std::string name = entry.path().filename().string();
    // FNM_CASEFOLD makes "*.dat" also match "LIST.DAT".
    if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) ++count;
  }
  return count;
}

}  // namespace morvane::updatesvc
