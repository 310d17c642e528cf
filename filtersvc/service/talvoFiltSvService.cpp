#include "filtersvc/service/talvoFiltSvService.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/mail/MailCounter.h"
#include "filtersvc/service/FilterEngine.h"
#include "filtersvc/service/HostsFile.h"
#include "filtersvc/service/RedirectServer.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/DateTimeText.h"
#include "foundation/FlogFunctions.h"
#include "foundation/IPStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"
#include "foundation/conIPConfig.h"
#include "foundation/zyString.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "platform/Accounts.h"
#include "platform/EventLog.h"
#include "platform/Files.h"
#include "platform/IgnoredError.h"
#include "platform/SystemPaths.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace Clock = platform::Clock;

constexpr int kDriverAttempts = 10;
constexpr auto kAttemptPause = 1s;

void ConsoleAndDebug(const std::string& line) {
  SendConsoleLog(line);
  WriteDebugLog(line);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ",";
    text += item;
  }
  return text;
}

// The database the update service left in the services' folder takes the place of the one in
// force only when no other account could have put it there and it opens as a database; the old
// one goes only when the new one has taken its place. Says why a file was not taken.
std::string TakeDownloadedCountryDatabase(const std::string& database) {
  const std::string folder = platform::SystemPaths::ServiceTempDir();
  if (std::string fault = platform::MakePrivateFolder(folder); !fault.empty()) {
    return "Temporary folder refused: " + fault;
  }
  const std::string downloaded = folder + "ip58.tmp";
  if (!platform::FileExists(downloaded)) return {};
  if (!TGeoIP::FileHasSearchTree(downloaded)) {
    std::error_code ignored;  // one that cannot be removed is checked again at the next start
    fs::remove(downloaded, ignored);
    return downloaded + " is not a country database; removed";
  }
  platform::MoveFileOver(downloaded, database);
  return {};
}

// A receive that fails for good ends the suspend listener; filtering goes on without it.
void SuspendListenerError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ConsoleAndDebug(std::string("Suspend listener stopped: ") + e.what());
  }
}

// Where redirected queries go: DnsServer as IPv4, else the IPv6 server; all zero when neither
// parses or redirection is off.
talvolib::SocketAddress RedirectAddressFor(bool redirect) {
  if (!redirect) return {};
  SendConsoleLog("Redirecting to DNS: " + DnsServer.Get());
  if (auto address = ParseSocketAddress(DnsServer.Get(), AF_INET)) return *address;
  ConsoleAndDebug("No redirect IPv4 DNS server specified. Trying IPv6.");
  if (auto address = ParseSocketAddress(DnsServer6.Get(), AF_INET6)) return *address;
  ConsoleAndDebug("No redirect IPv6 DNS server specified. Using default.");
  return {};
}

}  // namespace

TzqsServiceSvc::TzqsServiceSvc()
    : ServiceModule("TzqsServiceSvc"), IdUDPServer1(IdUDPServer1UDPRead, SuspendListenerError) {
  ServiceName = kFilterServiceName;
  DisplayName = kFilterServiceDisplayName;
  Description = kFilterServiceDisplayName;
  Dependencies = {"Tcpip"};
  AcceptsStopWhileStarting = true;
  OnStart = [this](bool& started) { NtServiceStart(started); };
  OnStop = [this](bool& stopped) { NtServiceStop(stopped); };
  AfterInstall = [this] { NtServiceAfterInstall(); };
  BeforeUninstall = [this](bool& uninstall) { NtServiceBeforeUninstall(uninstall); };
}

void TzqsServiceSvc::NtServiceStart(bool& started) {
  BlockedCount = 0;
  AllowedCount = 0;
  ResetMailCounter();
  FilterStore.Update([](TFilterInForce& inForce) {
    inForce.Settings.SettingsToken = "00000";
    inForce.Settings.LanguageTag = "---";
  });
  DnsServer.Set("");
  DnsServer6.Set("");

  WriteDebugLog(std::string(30, '-') + " Session startup " + std::string(30, '-'));
  const int32_t netWaitTime = FilterServiceSettings.ReadNetWaitTime();

  const std::string defaultServer = WaitForDnsServer(netWaitTime);
  if (StopRequested()) return;
  ConsoleAndDebug("Default DNS: " + defaultServer);
  const std::string filteringDnsAddress = WaitForFilteringDnsHost(defaultServer, netWaitTime);
  if (StopRequested()) return;
  SendLog("Filter started - " + DateTimeToStr(Clock::Now()));

  DnsServer.Set(IsValidIP(filteringDnsAddress) ? filteringDnsAddress : defaultServer);
  ConsoleAndDebug("QV DNS Server: " + DnsServer.Get());

  SuspendUntil = Clock::Now();
  const bool blkon = FilterServiceSettings.ReadBLKONAtStart();
  if (blkon) RestoreHostsFile();
  // The user's settings are not loaded yet, so this is false until the first settings pass.
  FilterOn = blkon && FilterStore.Read().Settings().AnyCategoryEnabled &&
             Clock::Now() >= SuspendUntil.load();

  DetectProducts();
  if (QXPresent) QXLoggingEnabled = FilterServiceSettings.ReadQXDoLogging();
  if (QXPresent) {
    HttpsFiltering = false;
  } else if (QVPresent) {
    HttpsFiltering = true;  // whatever `BLKSSL` holds
  }
  if (QXPresent || QVPresent) {
    std::error_code ignored;
    fs::create_directories(FiltDir.Get(), ignored);
  }
  FilterServiceSettings.ReadBLKSSLAtStart(QVPresent && !QXPresent);

  FilterServiceSettings.ReadStartValues();
  LogAccess = !FilterServiceSettings.LOGALL();
  RemoteConsoleEnabled = FilterServiceSettings.LOGRC();
  const bool safeSiteRedirect = FilterServiceSettings.RDSS();
  FilterStore.Update([safeSiteRedirect](TFilterInForce& inForce) {
    inForce.Settings.SafeSiteRedirect = safeSiteRedirect;
  });
  bool redirect = FilterServiceSettings.RDDNS();
  BlockedCount = 0;
  AllowedCount = 0;

  std::vector<std::string> users;
  for (const platform::Account& account : platform::LocalAccounts()) users.push_back(account.name);
  LocalUsersText.Set(Joined(users));
  SendConsoleLog(LocalUsersText.Get());

  TconIPConfig config;
  try {
    config.Refresh();
  } catch (const EconIPConfigError&) {
    // The servers read before the failure, if any, are listed.
  }
  DnsServersText.Set(Joined(config.DNSServers));
  SendConsoleLog("DNS: " + DnsServersText.Get());

  const std::string userServer4 = FilterServiceSettings.RDDNSSVR4();
  const std::string userServer6 = FilterServiceSettings.RDDNSSVR6();
  if (IsNotEmptyStr(userServer4)) DnsServer.Set(userServer4);
  if (IsNotEmptyStr(userServer6)) DnsServer6.Set(userServer6);

  try {
    MachineID.Set(GetMachineID());
  } catch (const std::exception&) {
    // Without a readable adapter list the reports go without a machine identifier.
    platform::NoteIgnoredError("reading the machine identifier");
  }

  ConsoleAndDebug("Primary DNS Server: " + defaultServer);
  ConsoleAndDebug("Redirect DNS Server: " + filteringDnsAddress);
  ConsoleAndDebug("User Defined IPv4 DNS Server: " + userServer4);
  ConsoleAndDebug("User Defined IPv6 DNS Server: " + userServer6);

  const std::string chosen = DnsServer.Get();
  if (IsValidIP(chosen)) {
    if (!CheckDNSRedirect(chosen)) {
      redirect = false;  // for this run only; `RDDNS` keeps its value
      ConsoleAndDebug("DNS Redirect DNS server " + chosen +
                      " did not resolve. Using primary: " + defaultServer);
      DnsServer.Set(defaultServer);
    }
  } else {
    DnsServer.Set(defaultServer);
    SendConsoleLog("User Defined DNS Server: " + defaultServer);
    WriteDebugLog("User Defined IPv4 DNS Server: " + defaultServer);
    WriteDebugLog("User Defined IPv6 DNS Server: " + DnsServer6.Get());
  }

  ReportClientHost.Set(ReportServerName());
  if (!IsValidIP(ReportClientHost.Get())) {
    ReportClientHost.Set(GetFlagServer(DnsServer.Get()));
    SetReportHost(ReportClientHost.Get());
  }

  BlockIP.Set(GetBlockIP(DnsServer.Get()));
  ConsoleAndDebug("Block IP: " + BlockIP.Get());

  AppendDnsServerPort(FilterServiceSettings.ReadRDDNSSVRPORT());

  FilterServiceSettings.WriteRLD(true);  // the first settings pass loads the lists
  StartWork();
  ChooseRedirectAddress(redirect);
  OpenCountryDatabase();

  // Connections take a suspension as the timers last read it: from the first one on.
  FilterServiceSettings.ReadSuspendState();
  FilterRunning = StartDriver();
  // Cut short by a stop, the start is followed by the stop handler, which ends its work.
  started = FilterRunning || StopRequested();
}

void TzqsServiceSvc::NtServiceStop(bool& stopped) {
  SendLog("TALVO service stopping.");
  StopWork();
  StopFilter();
  FilterRunning = false;
  // The filter is closed: no handler can hold the database or the list any more.
  CountryDatabaseOpen = false;
  GeoIP.Set(nullptr);
  SeenCountries.Set(nullptr);
  SendLog("TALVO service stopped.");
  stopped = true;
}

void TzqsServiceSvc::NtServiceAfterInstall() {
  const std::string driver = DriverName();
  talvolib::nf_registerDriver(driver);
  SendConsoleLog("Registering driver: " + DriversDir.Get() + driver + ".sys");
}

void TzqsServiceSvc::NtServiceBeforeUninstall(bool&) {
  const std::string driver = DriverName();
  if (platform::FileExists(DriversDir.Get() + driver + ".sys"))
    talvolib::nf_unRegisterDriver(driver);
}

bool TzqsServiceSvc::StartDriver() {
  bool started = false;
  for (int attempt = 1; attempt <= kDriverAttempts && !started && !StopRequested(); ++attempt) {
    started = StartFilter();
    SleepUnlessStopRequested(kAttemptPause);
  }
  if (!started && StopRequested()) return false;
  const std::string now = DateTimeToStr(Clock::Now());
  if (!started) {
    SendLog("Could not start filter.");
    ConsoleAndDebug("Could not start filter, could not bind to driver.");
  } else if (DriverName() == "qvnf64") {
    SendLog("Filter started - " + now);
    WriteDebugLog("Filter started. (64 bit)");
    SendConsoleLog("Filter started. (64 bit) - " + now);
  } else {
    SendLog("Filter started.");
    WriteDebugLog("Filter started. (32 bit)");
    SendConsoleLog("Filter started. (32 bit) - " + now);
  }
  return started;
}

void TzqsServiceSvc::StartWork() {
  ServiceStartTime = Clock::Now();
  Timers = std::make_unique<TServiceTimers>(IoContext(), ServiceStartTime,
                                            [this] { return StartDriver(); });
  FilterServiceSettings.ReadMSTTM();
  FilterServiceSettings.ReadCountryList();
  try {
    IdUDPServer1.Activate("0.0.0.0", SuspendPort);
  } catch (const std::exception& error) {
    // Filtering does not hang on the suspend command.
    ConsoleAndDebug(std::string("Suspend listener not started: ") + error.what());
  }
  const TQXCounters counters = FilterServiceSettings.ReadQXCounters();
  QXBlocked = counters.Blocked;
  QXAllowed = counters.Allowed;
  SendReport("Beacon STARTUP ");
}

void TzqsServiceSvc::StopWork() {
  if (!Timers) return;  // the start ended before the work began
  SendReport("Beacon SHUTDOWN ET: " + UptimeText(ServiceStartTime));
  Timers.reset();
  IdUDPServer1.Deactivate();
}

std::string TzqsServiceSvc::WaitForDnsServer(int32_t attempts) {
  std::string server;
  for (int32_t attempt = 1;; ++attempt) {
    if (SleepUnlessStopRequested(kAttemptPause)) return server;
    WriteDebugLog("Obtaining network info.");
    server = GetLocalDNSServer();
    // Below one attempt the count would never be reached: one attempt is the least.
    if (!server.empty() || attempt >= attempts) return server;
  }
}

std::string TzqsServiceSvc::WaitForFilteringDnsHost(const std::string& server, int32_t attempts) {
  std::string address;
  for (int32_t attempt = 1;; ++attempt) {
    if (SleepUnlessStopRequested(kAttemptPause)) return address;
    WriteDebugLog("Resolving RDIP");
    address = ResolveAddr(server, FilteringDnsHost);
    if (!address.empty() || attempt >= attempts) return address;
  }
}

void TzqsServiceSvc::DetectProducts() {
  const bool qx = platform::FileExists(AppDir.Get() + "#QX.txt");
  const bool qv = platform::FileExists(AppDir.Get() + "#QV.txt");
  const bool qw = platform::FileExists(AppDir.Get() + "#QW.txt");
  if (qx || qv || qw) {
    QXPresent = qx;
    QVPresent = qv;
    QWPresent = qw;
    return;
  }
  // The products' own programs, by the names they have on this system.
  QXPresent = platform::FileExists(AppDir.Get() + "Fennack");
  QVPresent = platform::FileExists(AppDir.Get() + "QV11B");
  QWPresent = platform::FileExists(AppDir.Get() + "Pellisk");
}

void TzqsServiceSvc::ChooseRedirectAddress(bool redirect) {
  DnsRedirect.Set(TDnsRedirect{.On = redirect, .Address = RedirectAddressFor(redirect)});
}

void TzqsServiceSvc::OpenCountryDatabase() {
  auto geoIP = std::make_shared<TGeoIP>();
  GeoIP.Set(geoIP);
  auto seen = std::make_shared<TSeenCountries>();
  const std::string seenFile = AppDir.Get() + "CCseen.txt";
  if (platform::FileExists(seenFile)) seen->LoadFromFile(seenFile);
  SeenCountries.Set(seen);

  const std::string database = AppDir.Get() + "ip58.dat";
  if (const std::string fault = TakeDownloadedCountryDatabase(database); !fault.empty()) {
    ConsoleAndDebug(fault);
    platform::ReportEvent(kFilterServiceName, platform::EventType::Warning, fault);
  }
  CountryDatabaseOpen = false;
  if (platform::FileExists(database)) {
    try {
      geoIP->OpenDatabase(database);
      CountryDatabaseOpen = true;
    } catch (const std::exception&) {
      // An unreadable database leaves the country rule without answers.
      platform::NoteIgnoredError("opening the country database");
    }
  }
}

}  // namespace morvane
