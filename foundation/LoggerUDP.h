// How a program reports what it does: activity and search lines for the log service, debug
// lines for the diagnostic window, ad-blocker lines, a broadcast copy for a remote console
// and the LAN beacon, each a datagram of its own UDP sender; and the daily activity-log file
// and the debug log. Activity, search, debug and ad-blocker lines go on this machine only to a
// receiver of root's. The routines are called from many threads at once; none raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace morvane {

// Ports the datagrams go to that no setting changes.
inline constexpr uint16_t kBeaconPort = 5119;
inline constexpr const char* kBeaconPrefix = "TALVO BEACON ";

// Set at module start from the switch files "logdebug.dat" (in CfgDir) and "logFnConsole.dat"
// (in AppDir); the filter service replaces QXLoggingEnabled when the ad blocker is present.
extern std::atomic<bool> ConsoleEnabled;
extern std::atomic<bool> QXLoggingEnabled;
// Set by the filter service from its settings; false from module start until then. With
// LogAccess false, activity and search lines holding "Access" or "Visited: " are not sent.
extern std::atomic<bool> LogAccess;
extern std::atomic<bool> RemoteConsoleEnabled;
// End of the current suspension of filtering (set by the filter service); the epoch for none.
extern std::atomic<platform::Clock::TimePoint> SuspendUntil;
// "QV" from module start; "QX" once an ad-blocker line has been sent. Names the daily file.
extern platform::Guarded<std::string> LogFilePrefix;

void SendLog(std::string_view text);
void SendSearchLog(std::string_view text);
void SendConsoleLog(std::string_view text);
void SendQXLog(std::string_view text);
void SendBeacon();

// The ports of the channels to this machine's services and control panel (activity, search,
// console and ad-blocker lines) as module start set them up; none before.
std::vector<uint16_t> LocalChannelPorts();

// "hh:nn:ss.zzz - " + the trimmed text, appended to ActivityLogDir + LogFilePrefix +
// "yyyymmdd.txt".
void WriteLogFile(std::string_view text);
// "mm/dd/yyyy hh:nn:ss.zzz (" + program file name + ") - " + the trimmed text, appended to
// DebugLogDir + "QVDebug.txt".
void WriteDebugLog(std::string_view text);

// The name after the first "\" (the whole name without one), upper-cased, at most 32
// characters.
std::string ShortUserName(std::string_view accountName);

// The update service's variant of the senders: the second goes to the report server (`FHost`
// with this default, always this port) instead of the search log; set-up errors are recorded
// nowhere; the first console line names the report server. The variant sends console lines
// only.
struct UpdateServiceSenders {
  const char* reportHost;
  int reportPort;
};

// Module start, after the settings key and the data folders: reads the switch files and sets
// up the six senders from their settings; a sender that cannot be set up stays absent, with an
// error line in the daily file. Module stop frees the senders and forgets the last texts.
void StartLoggerUDP();
void StartLoggerUDP(const UpdateServiceSenders& variant);
void StopLoggerUDP();

}  // namespace morvane
