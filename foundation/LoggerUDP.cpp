#include "foundation/LoggerUDP.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "foundation/GzipMember.h"
#include "foundation/LogFileAppend.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QXLogger.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "foundation/UdpClient.h"
#include "foundation/zyString.h"
#include "platform/Files.h"
#include "platform/FoldedText.h"
#include "platform/IgnoredError.h"
#include "platform/NetworkInfo.h"
#include "platform/SystemPaths.h"
#include "platform/UdpSocketOwners.h"

namespace morvane {

std::atomic<bool> ConsoleEnabled{false};
std::atomic<bool> QXLoggingEnabled{false};
std::atomic<bool> LogAccess{false};
std::atomic<bool> RemoteConsoleEnabled{false};
std::atomic<platform::Clock::TimePoint> SuspendUntil{platform::Clock::TimePoint{}};
platform::Guarded<std::string> LogFilePrefix{"QV"};

namespace {

constexpr size_t kShortUserNameLength = 32;

// The last text of one channel. Checking and taking a text is one step, so a text sent from
// several threads at once still goes out once.
class LastText {
 public:
  // False for an empty text or one equal to the last, ignoring case; else it becomes the last.
  bool TakeIfNew(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text.empty() || platform::EqualsFolded(text, last_)) return false;
    last_ = text;
    return true;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    last_.clear();
  }

 private:
  std::mutex mutex_;
  std::string last_;  // guarded by mutex_
};

LastText lastLogText;
LastText lastSearchText;
LastText lastConsoleText;
LastText lastQXText;

struct LogSenders {
  std::unique_ptr<UdpClient> mainLog;
  std::unique_ptr<UdpClient> searchLog;
  std::unique_ptr<UdpClient> console;
  std::unique_ptr<UdpClient> qx;
  std::unique_ptr<UdpClient> remoteConsole;  // only broadcasts, to its port
  std::unique_ptr<UdpClient> pinger;         // only broadcasts, to the beacon port
};

// Replaced whole by module start and stop; a send holds its own reference, so a stop while
// other threads send frees the sockets after their last send. Absent senders are null.
platform::Guarded<std::shared_ptr<const LogSenders>> senders;

struct SenderSetup {
  const char* hostValue;  // null: the host is fixed, not read
  const char* host;       // default or fixed host
  const char* portValue;  // null: the port is fixed, not read
  int port;               // default or fixed port
  bool portFixed;         // the port value is read and written back, but `port` is used
  bool broadcast;
  const char* errorLine;
  std::unique_ptr<UdpClient> LogSenders::*sender;
};

const SenderSetup kSenderSetups[] = {
    {"LHost", "127.0.0.1", "LPort", 6012, false, false,
     "[ERR] UDP_LOG_HOST: ", &LogSenders::mainLog},
    {nullptr, "127.0.0.1", "SLPort", 6013, false, false,
     "[ERR] UDP_SEARCH_HOST: ", &LogSenders::searchLog},
    {"CHost", "127.0.0.1", "CPort", 6014, false, false,
     "[ERR] UDP_CONSOLE_HOST: ", &LogSenders::console},
    {"QXHost", "127.0.0.1", "QXPort", 6019, false, false, "[ERR] UDP_QX_HOST: ", &LogSenders::qx},
    {"RCHost", "255.255.255.255", "RCPort", 6018, false, true,
     "[ERR] UDP_REMOTECONSOLE_HOST: ", &LogSenders::remoteConsole},
    {nullptr, "255.255.255.255", nullptr, 6022, false, true,
     "[ERR] UDP_PINGER: ", &LogSenders::pinger},
};

std::unique_ptr<UdpClient> MakeSender(const SenderSetup& setup, const std::string& key) {
  std::string host = setup.host;
  if (setup.hostValue != nullptr) {
    host = ReadBase64Setting(HKEY_LOCAL_MACHINE, key, setup.hostValue, setup.host);
  }
  int port = setup.port;
  if (setup.portValue != nullptr) {
    const int stored =
        ReadScrambledIntSetting(HKEY_LOCAL_MACHINE, key, setup.portValue, setup.port);
    if (!setup.portFixed) port = stored;
  }
  return std::make_unique<UdpClient>(host, port, setup.broadcast);
}

// Whether lines that tell what every user does may go to a destination: on this machine only a
// receiver of root's hears them, not a port that nobody holds or that another user's socket
// holds; a console on another host is that host's to guard. Asking the system's socket tables
// costs about as much as the DNS answer a line tells of, so an answer stands for a tenth of a
// second of real time: a port that changes hands is heard for at most that long. Lines
// withheld are noted once in the debug log, and again once they go out.
class RootReceiver {
 public:
  // "Activity lines" and the like.
  explicit RootReceiver(const char* lines) : lines_(lines) {}

  bool Holds(const sockaddr_in& destination) {
    const auto now = std::chrono::steady_clock::now();
    std::string note;
    bool holds = false;
    {
      std::lock_guard lock(mutex_);
      const bool same = destination.sin_addr.s_addr == destination_.sin_addr.s_addr &&
                        destination.sin_port == destination_.sin_port;
      if (now < until_ && same) return holds_;
      if (!same) withheld_ = false;  // a new destination's loss is its own
      destination_ = destination;
      until_ = now + kStands;
      holds_ =
          !platform::IsThisMachine(destination) || IsRoots(platform::UdpSocketOwners(destination));
      holds = holds_;
      if (holds_ == withheld_) {
        withheld_ = !holds_;
        note = withheld_ ? " are withheld: no program of root's receives them at "
                         : " go out again to ";
        note = lines_ + note + AddressText(destination);
      }
    }
    if (!note.empty()) WriteDebugLog(note);
    return holds;
  }

 private:
  static constexpr std::chrono::milliseconds kStands{100};

  static bool IsRoots(const std::vector<uint32_t>& owners) {
    return !owners.empty() &&
           std::all_of(owners.begin(), owners.end(), [](uint32_t uid) { return uid == 0; });
  }

  static std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
  }

  const char* const lines_;
  std::mutex mutex_;
  sockaddr_in destination_{};                      // guarded by mutex_
  std::chrono::steady_clock::time_point until_{};  // guarded by mutex_
  bool holds_ = false;                             // guarded by mutex_
  bool withheld_ = false;                          // noted for destination_; guarded by mutex_
};

RootReceiver logReceiver("Activity lines");
RootReceiver searchReceiver("Search lines");
RootReceiver consoleReceiver("Console lines");
RootReceiver qxReceiver("Ad-blocker lines");

// Each channel's failure is its own: a copy still goes out when another channel fails.
void TrySendToRootReceiver(const std::unique_ptr<UdpClient>& sender, RootReceiver& receiver,
                           std::string_view datagram) {
  if (!sender) return;
  try {
    if (receiver.Holds(sender->Destination())) sender->Send(datagram);
  } catch (const EUdpClientError&) {
  }
}

void TryBroadcast(const std::unique_ptr<UdpClient>& sender, std::string_view datagram) {
  if (!sender) return;
  try {
    sender->Broadcast(datagram, sender->Port());
  } catch (const EUdpClientError&) {
  }
}

std::string UserOrSystem() {
  try {
    return GetInteractiveUser();
  } catch (const std::exception&) {
    return "System";
  }
}

// The lines that "Log Only Blocks and Alerts" keeps out: the "Access" lines and the filter's
// visits, which never hold "Access".
bool IsVisitLine(std::string_view text) {
  return text.find("Access") != std::string_view::npos ||
         text.find("Visited: ") != std::string_view::npos;
}

// Activity and search lines share all but their sender, receiver, last text and remote copy.
void SendUserLine(std::string_view text, LastText& last,
                  std::unique_ptr<UdpClient> LogSenders::*sender, RootReceiver& receiver,
                  bool remoteCopy) {
  try {
    if (!LogAccess && IsVisitLine(text)) return;
    if (!last.TakeIfNew(text)) return;
    std::shared_ptr<const LogSenders> current = senders.Get();
    if (!current) return;
    const std::unique_ptr<UdpClient>& own = (*current).*sender;
    const std::unique_ptr<UdpClient>* remote =
        remoteCopy && RemoteConsoleEnabled && current->remoteConsole ? &current->remoteConsole
                                                                     : nullptr;
    const std::unique_ptr<UdpClient>* console =
        ConsoleEnabled && current->console ? &current->console : nullptr;
    // The line is compressed only for a sender that is there.
    if (!own && !remote && !console) return;
    std::string datagram = GzipCompress("(" + UserOrSystem() + ") " + std::string(text));
    TrySendToRootReceiver(own, receiver, datagram);
    if (remote) TryBroadcast(*remote, datagram);
    if (console) TrySendToRootReceiver(*console, consoleReceiver, datagram);
  } catch (const std::exception&) {
    platform::NoteIgnoredError("sending a log line");
  }
}

const std::string& ProgramFileName() {
  static const std::string name =
      std::filesystem::path(platform::SystemPaths::AppExe()).filename().string();
  return name;
}

}  // namespace

void SendLog(std::string_view text) {
  SendUserLine(text, lastLogText, &LogSenders::mainLog, logReceiver, true);
}

void SendSearchLog(std::string_view text) {
  SendUserLine(text, lastSearchText, &LogSenders::searchLog, searchReceiver, false);
}

void SendConsoleLog(std::string_view text) {
  try {
    if (!ConsoleEnabled || !lastConsoleText.TakeIfNew(text)) return;
    std::shared_ptr<const LogSenders> current = senders.Get();
    if (current) TrySendToRootReceiver(current->console, consoleReceiver, GzipCompress(text));
  } catch (const std::exception&) {
    platform::NoteIgnoredError("sending a console line");
  }
}

void SendQXLog(std::string_view text) {
  try {
    LogFilePrefix.Set("QX");
    if (!lastQXText.TakeIfNew(text)) return;
    if (QXLoggingEnabled) {
      try {
        QXLogAdd(text);
      } catch (const EInOutError&) {
        // The file log keeps the line for its next try; the datagrams still go out.
      }
    }
    std::shared_ptr<const LogSenders> current = senders.Get();
    if (!current) return;
    // Plain, for the diagnostic window, whether or not the console is switched on. The names
    // every user looks up go, like console lines, only to a receiver of root's.
    TrySendToRootReceiver(current->console, consoleReceiver, "QX " + std::string(text));
    TrySendToRootReceiver(current->qx, qxReceiver, GzipCompress(text));
  } catch (const std::exception&) {
    platform::NoteIgnoredError("sending an ad-blocker line");
  }
}

void SendBeacon() {
  try {
    std::shared_ptr<const LogSenders> current = senders.Get();
    if (!current || !current->pinger) return;
    platform::Clock::TimePoint now = platform::Clock::Now();
    platform::Clock::TimePoint until = SuspendUntil.load();
    int64_t minutes = 0;
    if (now < until) {
      minutes = std::chrono::duration_cast<std::chrono::minutes>(until - now).count() + 1;
    }
    // Without a user at the machine there is nobody to show: no beacon.
    std::string beacon = MachineID.Get() + "," + GetLocalIP() + "," + GetMachineName() + "," +
                         ShortUserName(GetInteractiveUser()) + "," + std::to_string(minutes);
    current->pinger->Broadcast(kBeaconPrefix + GzipCompress(beacon), kBeaconPort);
  } catch (const std::exception&) {
    platform::NoteIgnoredError("sending the beacon");
  }
}

std::vector<uint16_t> LocalChannelPorts() {
  std::vector<uint16_t> ports;
  std::shared_ptr<const LogSenders> current = senders.Get();
  if (!current) return ports;
  for (const std::unique_ptr<UdpClient> LogSenders::*sender :
       {&LogSenders::mainLog, &LogSenders::searchLog, &LogSenders::console, &LogSenders::qx}) {
    if ((*current).*sender) ports.push_back(((*current).*sender)->Port());
  }
  return ports;
}

void WriteLogFile(std::string_view text) {
  try {
    const std::string folder = ActivityLogDir.Get();
    if (folder.empty()) return;  // before the data folders are known
    platform::Clock::TimePoint now = platform::Clock::Now();
    std::string file = folder + LogFilePrefix.Get() + FormatLogStamp("yyyymmdd", now) + ".txt";
    AppendToLogFile(
        file, FormatLogStamp("hh:nn:ss.zzz", now) + " - " + TrimText(JoinLines(text)) + "\r\n");
  } catch (const std::exception&) {
    platform::NoteIgnoredError("writing the daily activity file");
  }
}

void WriteDebugLog(std::string_view text) {
  try {
    const std::string folder = DebugLogDir.Get();
    if (folder.empty()) return;
    std::string line = FormatLogStamp("mm/dd/yyyy hh:nn:ss.zzz", platform::Clock::Now()) + " (" +
                       ProgramFileName() + ") - " + TrimText(JoinLines(text)) + "\r\n";
    AppendToLogFile(folder + "QVDebug.txt", line);
  } catch (const std::exception&) {
    // The debug log is where ignored errors go; its own cannot go anywhere.
  }
}

std::string ShortUserName(std::string_view accountName) {
  size_t backslash = accountName.find('\\');
  if (backslash != std::string_view::npos) accountName.remove_prefix(backslash + 1);
  std::string name(accountName.substr(0, kShortUserNameLength));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

namespace {

void StartSenders(const UpdateServiceSenders* updateService) {
  ConsoleEnabled = platform::FileExists(CfgDir.Get() + "logdebug.dat");
  QXLoggingEnabled =
      updateService == nullptr && platform::FileExists(AppDir.Get() + "logFnConsole.dat");
  LogAccess = false;
  RemoteConsoleEnabled = false;
  SuspendUntil = platform::Clock::TimePoint{};
  LogFilePrefix.Set("QV");

  auto made = std::make_shared<LogSenders>();
  std::string key = SettingsKeyPath();
  for (const SenderSetup& listed : kSenderSetups) {
    SenderSetup setup = listed;
    if (updateService != nullptr && listed.sender == &LogSenders::searchLog) {
      // Nothing is sent on it.
      setup = {"FHost",
               updateService->reportHost,
               "FPort",
               updateService->reportPort,
               true,
               false,
               "[ERR] UDP_LOG_HOST: ",
               &LogSenders::searchLog};
    }
    try {
      (*made).*setup.sender = MakeSender(setup, key);
    } catch (const std::exception& error) {
      if (updateService == nullptr) WriteLogFile(std::string(setup.errorLine) + error.what());
    }
  }
  senders.Set(std::move(made));
  if (updateService != nullptr) {
    SendConsoleLog(ReadBase64Setting(HKEY_LOCAL_MACHINE, key, "FHost", updateService->reportHost));
  }
}

}  // namespace

void StartLoggerUDP() {
  StartSenders(nullptr);
}

void StartLoggerUDP(const UpdateServiceSenders& variant) {
  StartSenders(&variant);
}

void StopLoggerUDP() {
  senders.Set(nullptr);
  lastLogText.Clear();
  lastSearchText.Clear();
  lastConsoleText.Clear();
  lastQXText.Clear();
}

}  // namespace morvane
