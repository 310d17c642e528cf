// The filter service's start and stop, run in this process on the simulated driver with a DNS
// responder of the test as the machine's DNS server and a frozen clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "filtersvc/connection/ConnectionLists.h"
#include "filtersvc/connection/FilterOnRule.h"
#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/service/talvoFiltSvService.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "foundation/DateTimeText.h"
#include "foundation/LocalDateTime.h"
#include "foundation/OsDetect.h"
#include "foundation/SystemFacts.h"
#include "foundation/zyString.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "platform/SystemPaths.h"
#include "platform/testing/DnsResponder.h"

namespace morvane {
namespace {

using platform::testing::DnsQuestion;
using platform::testing::DnsRecord;
using platform::testing::DnsResponder;
using ::testing::Contains;
using testing::DebugLines;
using testing::Drain;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Record type used in every expected DnsQuestion, since the service only asks for IPv4 addresses
// in these tests.
constexpr uint16_t kA = DnsRecord::kTypeA;
constexpr const char* kNoServer = "127.52.0.1";  // nothing listens there
// Thirty dashes on each side; a start writes this line first to the debug log, so the expected
// debug lists begin with it.
const std::string kSessionLine = std::string(30, '-') + " Session startup " + std::string(30, '-');

// Parses the text and takes the value unchecked; callers pass only literal addresses or responder
// addresses.
talvolib::SocketAddress Address(const std::string& ip, std::uint16_t port) {
  return talvolib::SocketAddress::FromText(ip, port).value();
}

// Counts exact, whole-line matches, so repeated attempt lines such as "Resolving RDIP" can be
// counted per start.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A country database that places every address in one country: one record, both links a leaf.
std::string OneCountryDatabase(int country) {
  // Each of the two links is written as three bytes, lowest first: for kGermany (56) the leaf is
  // 0xFFFF38, written as 0x38 0xFF 0xFF, twice, so the record is six bytes.
  std::string record;
  for (int link = 0; link < 2; ++link) {
    const uint32_t leaf = 0xFFFF00 + static_cast<uint32_t>(country);
    for (int shift = 0; shift < 24; shift += 8) record += static_cast<char>((leaf >> shift) & 0xFF);
  }
  return record;
}
constexpr int kUnitedStates = 225;
constexpr int kGermany = 56;
constexpr int kFrance = 74;

// The services' temporary folder under the test's root.
const std::string kServicesTemp = "var/lib/talvo/tmp/";

// Each test runs on a machine whose resolv.conf names primary_, where the filtering host resolves
// to kNoServer and the test and block-page hosts to fixed documentation addresses.
class FilterServiceStartTest : public testing::FilterServiceMachine {
 protected:
  void SetUp() override {
    FilterServiceMachine::SetUp();
    if (IsSkipped()) return;
    // Built only after the base SetUp and only when it did not skip, so a skipped test opens no
    // responder; the optional lets a test replace its records before Start.
    primary_.emplace();
    WriteResolvConf(primary_->Address());
    // The filtering host points at an address nothing answers on, so the "QV DNS Server" and
    // "Redirect DNS Server" lines name kNoServer unless a case sets other records.
    primary_->Set(FilteringDnsHost, {DnsRecord::A(kNoServer)});
    primary_->Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
    primary_->Set(DefaultBlockPageHost, {DnsRecord::A("192.0.2.99")});
    testing::StoreInt("NetWaitTime", 3);
    testing::StoreBase64("RDDNSSVR4", "");  // never the built-in public server
    // The QV marker in the program folder puts the service in parental mode;
    // ProductMarkersChooseTheMode clears the folder to test the other markers.
    Touch("#QV.txt");
    // Cleared so an expectation of true shows that the start itself set it.
    HttpsFiltering = false;
    service_.SuspendPort = 0;  // 5151 may be another test's
    // Taken after the base SetUp has frozen the clock; At() counts expected timestamps from here.
    start_ = platform::Clock::Now();
  }
  // Stops only a service a test left running; tests that stop it themselves clear started_ so the
  // stop is not made twice.
  void TearDown() override {
    if (started_) {
      bool stopped = false;
      service_.NtServiceStop(stopped);
    }
    FilterServiceMachine::TearDown();
  }

  // NtServiceStart reports through its out flag. started_ is set even when the start fails, so
  // TearDown still stops what part of the start ran.
  bool Start() {
    bool started = true;
    service_.NtServiceStart(started);
    started_ = true;
    return started;
  }
  // The start advances the frozen clock one second an attempt, so each activity timestamp is a
  // whole number of seconds after start_.
  std::string At(std::chrono::seconds after) { return DateTimeToStr(start_ + after); }

  std::optional<DnsResponder> primary_;
  TzqsServiceSvc service_;
  bool started_ = false;
  platform::Clock::TimePoint start_;
};

TEST_F(FilterServiceStartTest, StartsInParentalModeRedirectingToTheUserServer) {
  DnsResponder redirect;
  redirect.Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
  redirect.Set(DefaultBlockPageHost, {DnsRecord::Cname("pages.test")});
  redirect.Set("pages.test", {DnsRecord::A("192.0.2.99")});
  // The report server's name resolves to a receiver of the test.
  DnsResponder reportAddress;  // only for an address no one else holds
  // Listens on the report port at the address of a second responder, an address no other socket
  // here holds, so only the service's reports arrive.
  platform::testing::UdpReceiver reports(kReportPort, reportAddress.Address());
  redirect.Set(kReportServerHost, {DnsRecord::A(reportAddress.Address())});
  // Redirection on, with the user server set to the redirect responder; BLKSSL is stored off to
  // show that parental mode stores it back on.
  testing::StoreBool("RDDNS", true);
  testing::StoreBase64("RDDNSSVR4", redirect.Address());
  testing::StoreBool("BLKSSL", false);

  EXPECT_TRUE(Start());

  const std::string primary = primary_->Address();
  const std::string user = redirect.Address();
  // The filtering host resolved to kNoServer, so it is both the QV server and the redirect server
  // named in the lines.
  const std::string kFiltering = kNoServer;
  // The exact order of the debug lines: one network attempt, one host attempt, then the servers
  // chosen and the block address.
  EXPECT_THAT(DebugLines(),
              ElementsAre(kSessionLine, "Obtaining network info.", "Default DNS: " + primary,
                          "Resolving RDIP", "QV DNS Server: " + kFiltering,
                          "Primary DNS Server: " + primary, "Redirect DNS Server: " + kFiltering,
                          "User Defined IPv4 DNS Server: " + user, "User Defined IPv6 DNS Server:",
                          "Block IP: 192.0.2.99", "Filter started. (64 bit)"));
  // Console lines, with the activity lines' copies ("(System) ...") and the ad-blocker line.
  EXPECT_THAT(Drain(console_),
              ElementsAre("Default DNS: " + primary, "(System) Filter started - " + At(2s),
                          "QV DNS Server: " + kFiltering, "root,alice", "DNS: " + primary,
                          "Primary DNS Server: " + primary, "Redirect DNS Server: " + kFiltering,
                          "User Defined IPv4 DNS Server: " + user,
                          "User Defined IPv6 DNS Server: ", "Block IP: 192.0.2.99",
                          "Redirecting to DNS: " + user + ":53", "(System) Starting filter...",
                          "QX Starting Fennack filter...", "(System) Initializing protocol filters",
                          "(System) Init 64 driver", "(System) Filter started - " + At(3s),
                          "Filter started. (64 bit) - " + At(3s)));
  // The first activity line comes at 2s, one second for the server attempt and one for the host
  // attempt; the driver start adds one more. The console holds these lines again with a "(System)
  // " prefix.
  EXPECT_THAT(ActivityLines(), ElementsAre("Filter started - " + At(2s), "Starting filter...",
                                           "Initializing protocol filters", "Init 64 driver",
                                           "Filter started - " + At(3s)));

  // Only the filtering host is asked of the machine's server; once redirection is chosen, every
  // other name goes to the user server.
  EXPECT_THAT(primary_->Questions(), ElementsAre(DnsQuestion{FilteringDnsHost, kA}));
  // The block-page host is an alias, so the service asks a second question for its target,
  // "pages.test", to get 192.0.2.99.
  EXPECT_THAT(redirect.Questions(),
              ElementsAre(DnsQuestion{RedirectTestHost, kA}, DnsQuestion{kReportServerHost, kA},
                          DnsQuestion{DefaultBlockPageHost, kA}, DnsQuestion{"pages.test", kA}));
  std::optional<std::string> report = reports.Receive();
  ASSERT_TRUE(report);
  // Reports arrive gzip-compressed; the startup beacon ends the text.
  EXPECT_THAT(GzipDecompress(*report), ::testing::EndsWith(") Beacon STARTUP "));

  EXPECT_EQ(DnsServer.Get(), user + ":53");
  EXPECT_EQ(DnsServer6.Get(), "");
  EXPECT_TRUE(DnsRedirect.Get().On);
  EXPECT_EQ(DnsRedirect.Get().Address, Address(user, 53));
  EXPECT_EQ(BlockIP.Get(), "192.0.2.99");
  EXPECT_EQ(ReportClientHost.Get(), reportAddress.Address());
  EXPECT_EQ(LocalUsersText.Get(), "root,alice");
  EXPECT_EQ(DnsServersText.Get(), primary);
  EXPECT_EQ(MachineID.Get(), GetMachineID());
  EXPECT_TRUE(QVPresent);
  EXPECT_FALSE(QXPresent);
  EXPECT_TRUE(HttpsFiltering) << "forced on in parental mode";
  EXPECT_EQ(talvolibp::RootSSLCertSubject(), "Morvane");
  EXPECT_FALSE(FilterOn) << "no user settings loaded yet";
  EXPECT_TRUE(FilterRunning);
  // The suspension ends at start_ + 2s, the same moment as the first activity line.
  EXPECT_EQ(SuspendUntil.load(), start_ + 2s);
  EXPECT_TRUE(driver_.running());
  // The first argument follows QXPresent, false here; the list holds the ports the driver is told
  // to filter.
  EXPECT_EQ(driver_.Rules(), testing::ExpectedRules(
                                 false, {80, 81, 21, 443, 25, 110, 587, 119, 53, 8080, 4343}, {}));

  // Written back: the defaults become stored values, the counters restart, a reload is due.
  EXPECT_EQ(testing::StoredInt("NetWaitTime"), 3);
  // The start writes its defaults back to the store and sets RLD so the filter lists are reloaded
  // later.
  EXPECT_TRUE(testing::StoredBool("BLKON"));
  EXPECT_TRUE(testing::StoredBool("BLKSSL"));
  EXPECT_TRUE(testing::StoredBool("RLD"));
  EXPECT_TRUE(testing::StoredBool("RDDNS"));
  // STA and STB are stored scrambled; both decode to zero because the start resets them.
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STA")), 0);
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STB")), 0);
  EXPECT_EQ(testing::StoredInt("FTI"), 30);

  // Stopping: the lines, the shutdown report with the uptime, everything closed.
  platform::Clock::Advance(90min);
  // The clock moved 90 minutes plus the start's seconds; the shutdown report shows the uptime to
  // the minute.
  bool stopped = false;
  service_.NtServiceStop(stopped);
  // Cleared so TearDown does not stop the service a second time.
  started_ = false;
  EXPECT_TRUE(stopped);
  EXPECT_THAT(ActivityLines(), ElementsAre("TALVO service stopping.", "TALVO service stopped."));
  report = reports.Receive();
  ASSERT_TRUE(report);
  EXPECT_THAT(GzipDecompress(*report),
              ::testing::EndsWith(") Beacon SHUTDOWN ET: 0 days 1 hours 30 mins"));
  EXPECT_FALSE(driver_.running());
  EXPECT_FALSE(FilterRunning);
  // Stopping releases the shared lookup, country and seen-countries objects, leaving each holder
  // empty.
  EXPECT_FALSE(QueryDestinations.Get());
  EXPECT_FALSE(GeoIP.Get());
  EXPECT_FALSE(SeenCountries.Get());
}

TEST_F(FilterServiceStartTest, NetworkWaitsEndAfterNetWaitTimeAttempts) {
  DnsResponder filtering;
  filtering.Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
  // Cases marked "F" expect the filtering host to resolve to this responder, which then serves as
  // the QV DNS server.
  const std::string F = filtering.Address();
  struct Case {
    const char* name;
    int32_t netWaitTime;
    bool dnsServer;
    std::vector<DnsRecord> filteringHost;
    int serverAttempts;
    int hostAttempts;
    std::string qvDnsServer;  // "F" the filtering host, "P" the machine's server
  };
  // serverAttempts counts "Obtaining network info." lines and hostAttempts counts "Resolving RDIP"
  // lines; each stops after success or after NetWaitTime tries.
  const Case cases[] = {
      {"answered at once", 3, true, {DnsRecord::A(F)}, 1, 1, "F"},
      {"answered by alias", 3, true, {DnsRecord::Cname("dns.test")}, 1, 1, "F"},
      {"host unknown", 3, true, {}, 1, 3, "P"},
      {"no DNS server", 3, false, {}, 3, 3, ""},
      // Below one the count is never reached: one attempt each.
      {"NetWaitTime 0", 0, false, {}, 1, 1, ""},
      {"NetWaitTime -5", -5, true, {}, 1, 1, "P"},
  };
  // Target of the "answered by alias" case, so the CNAME also leads to F.
  primary_->Set("dns.test", {DnsRecord::A(F)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts only the lines of its own start.
    ResetDebugLog();
    // Each start advances the clock, so each case measures its timestamps from its own start.
    start_ = platform::Clock::Now();
    testing::StoreInt("NetWaitTime", c.netWaitTime);
    // An empty resolv.conf leaves no DNS server; in "no DNS server" the server wait then runs its
    // full three attempts.
    WriteResolvConf(c.dnsServer ? primary_->Address() : "");
    primary_->Set(FilteringDnsHost, c.filteringHost);

    EXPECT_TRUE(Start());
    std::vector<std::string> debug = DebugLines();
    EXPECT_EQ(Count(debug, "Obtaining network info."), c.serverAttempts);
    EXPECT_EQ(Count(debug, "Resolving RDIP"), c.hostAttempts);
    const std::string primary = c.dnsServer ? primary_->Address() : "";
    const std::string qvServer = c.qvDnsServer == "F" ? F : c.qvDnsServer == "P" ? primary : "";
    // With no server the line would end in a space; TrimText removes it, matching "Default DNS:".
    EXPECT_THAT(debug, Contains(TrimText("Default DNS: " + primary)));
    EXPECT_THAT(debug, Contains(TrimText("QV DNS Server: " + qvServer)));
    // One second an attempt, then the activity line.
    std::vector<std::string> activity = ActivityLines();
    // For "host unknown" the first activity line comes 1 + 3 = 4 seconds after start_.
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity[0],
              "Filter started - " + At(std::chrono::seconds(c.serverAttempts + c.hostAttempts)));
    // With no QV server the address is empty and DnsServer is just ":53".
    EXPECT_EQ(DnsServer.Get(), qvServer + ":53");

    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
    // Empties the console and the activity log so the next case sees only its own lines.
    Drain(console_);
    ActivityLines();
  }
}

TEST_F(FilterServiceStartTest, TheChosenServerIsCheckedAndFallsBackToThePrimary) {
  struct Case {
    const char* name;
    std::string userServer4;  // "S" for a responder that answers the test host
    std::string userServer6;
    std::string port;
    bool resolvConf;
    std::vector<std::string> lines;  // among the console lines
    bool redirect;                   // DnsRedirect.On afterwards
    std::string dnsServer;
    std::string redirectAddress;  // "" for all zero
  };
  // Answers the test host, so a redirect check against this server succeeds.
  DnsResponder answering;
  answering.Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
  answering.Set(DefaultBlockPageHost, {DnsRecord::A("192.0.2.98")});
  const std::string P = primary_->Address();
  const std::string S = answering.Address();
  const Case cases[] = {
      {"answering server", S, "", "53", true, {}, true, S + ":53", S},
      {"silent server",
       kNoServer,
       "",
       "53",
       true,
       {"DNS Redirect DNS server " + std::string(kNoServer) +
        " did not resolve. Using primary: " + P},
       false,
       P + ":53",
       ""},
      // A text with its own port is no address: the primary, with the port of the setting.
      {"server with a port",
       S + ":5353",
       "",
       "5300",
       true,
       {"User Defined DNS Server: " + P},
       true,
       P + ":5300",
       P},
      // Without any IPv4 server the IPv6 server takes the redirection.
      {"IPv6 only",
       "",
       "::1",
       "53",
       false,
       {"User Defined DNS Server: ", "No redirect IPv4 DNS server specified. Trying IPv6."},
       true,
       ":53",
       "::1"},
      {"nothing",
       "",
       "",
       "53",
       false,
       {"User Defined DNS Server: ", "No redirect IPv4 DNS server specified. Trying IPv6.",
        "No redirect IPv6 DNS server specified. Using default."},
       true,
       ":53",
       ""},
  };
  // Redirection is switched on for every case; each case varies only the servers, the port and the
  // resolv.conf.
  testing::StoreBool("RDDNS", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDebugLog();
    // Without a resolv.conf there is no primary, so every fallback ends at ":53".
    WriteResolvConf(c.resolvConf ? P : "");
    testing::StoreBase64("RDDNSSVR4", c.userServer4);
    // The IPv6 server is stored as plain text, while the IPv4 server and the port are stored in
    // Base64.
    testing::StoreText("RDDNSSVR6", c.userServer6);
    testing::StoreBase64("RDDNSSVRPORT", c.port);

    EXPECT_TRUE(Start());
    EXPECT_EQ(DnsRedirect.Get().On, c.redirect);
    EXPECT_TRUE(testing::StoredBool("RDDNS")) << "the stored switch stays";
    EXPECT_EQ(DnsServer.Get(), c.dnsServer);
    // An empty redirectAddress means a default-constructed address; otherwise the port comes from
    // the case's text, so "server with a port" expects P at 5300.
    const talvolib::SocketAddress expected =
        c.redirectAddress.empty()
            ? talvolib::SocketAddress{}
            : Address(c.redirectAddress, static_cast<uint16_t>(std::stoi(c.port)));
    EXPECT_EQ(DnsRedirect.Get().Address, expected);
    if (!c.userServer6.empty()) {
      // An IPv6 server is written in brackets before the port, such as "[::1]:53".
      EXPECT_EQ(DnsServer6.Get(), "[" + c.userServer6 + "]:53");
    }

    std::vector<std::string> console = Drain(console_);
    for (const std::string& line : c.lines) EXPECT_THAT(console, Contains(line));
    // "Redirecting to DNS:" appears once when redirection stays on and not at all when the check
    // falls back.
    EXPECT_EQ(Count(console, "Redirecting to DNS: " + c.dnsServer), c.redirect ? 1 : 0);
    std::vector<std::string> debug = DebugLines();
    // The silent server fails its check; the debug log holds both the failure and the fallback
    // line.
    if (c.userServer4 == kNoServer) {
      EXPECT_THAT(debug, Contains(StartsWith("Could not resolve test domain on RedirDNS check "
                                             "using " +
                                             std::string(kNoServer) + ": ")));
      EXPECT_THAT(debug, Contains(c.lines[0]));
    }
    if (c.name == std::string("server with a port")) {
      EXPECT_THAT(debug, Contains("User Defined IPv4 DNS Server: " + P));
      EXPECT_THAT(debug, Contains("User Defined IPv6 DNS Server:"));
    }

    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
    ActivityLines();
  }
}

TEST_F(FilterServiceStartTest, ProductMarkersChooseTheMode) {
  struct Case {
    std::vector<std::string> files;  // in the program folder
    bool qx, qv, qw;
    bool https;
  };
  // A marker file wins over the programs: "#QW.txt" with QV11B sets only QW. In these cases HTTPS
  // filtering ends up on only when QV is set without QX.
  const Case cases[] = {
      {{"#QV.txt"}, false, true, false, true},
      {{"#QX.txt"}, true, false, false, false},
      {{"#QX.txt", "#QV.txt"}, true, true, false, false},
      // A marker file outweighs the programs.
      {{"#QW.txt", "QV11B"}, false, false, true, false},
      {{"QV11B"}, false, true, false, true},
      {{"Fennack", "Pellisk"}, true, false, true, false},
      {{}, false, false, false, false},
  };
  // The port list is the same in every case; only the first argument of ExpectedRules follows QX.
  const std::vector<uint16_t> ports = {80, 81, 21, 443, 25, 110, 587, 119, 53, 8080, 4343};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files));
    // Removes the program folder with the fixture's #QV.txt and recreates it holding only a .keep,
    // so each case starts from its own files.
    std::filesystem::remove_all(AppDir.Get());
    root_.WriteFile("opt/morvane/.keep", "");
    for (const std::string& file : c.files) Touch(file);
    // Both are cleared so the results show only what this start chose.
    HttpsFiltering = false;
    testing::StoreBool("BLKSSL", false);

    EXPECT_TRUE(Start());
    EXPECT_EQ(QXPresent, c.qx);
    EXPECT_EQ(QVPresent, c.qv);
    EXPECT_EQ(QWPresent, c.qw);
    EXPECT_EQ(HttpsFiltering, c.https);
    // BLKSSL is stored on in every case, even where HTTPS filtering stays off.
    EXPECT_TRUE(testing::StoredBool("BLKSSL"));
    EXPECT_EQ(driver_.Rules(), testing::ExpectedRules(c.qx, ports, {}));

    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
  }
}

TEST_F(FilterServiceStartTest, SavedHostsFileIsRestoredOnlyWhileFilteringIsOn) {
  // The hosts file as left blocking, and the saved copy of the user's file kept in QVstate.
  const std::string blocking = "127.0.0.1 localhost\n0.0.0.0 blocked.test\n";
  const std::string saved = "127.0.0.1 localhost\n";
  struct Case {
    const char* name;
    bool blkon;
    bool hostsWritable;
    bool restored;
  };
  const Case cases[] = {
      {"filtering off", false, true, false},
      {"filtering on", true, true, true},
      // The saved copy is all that is left of the user's file: it stays until restored.
      {"hosts cannot be written", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears the directory left in the way by an earlier case.
    std::filesystem::remove_all(HostsDir.Get() + "hosts");
    if (c.hostsWritable) {
      root_.WriteFile("etc/hosts", blocking);
    } else {
      // A directory at the hosts path means the file cannot be written.
      root_.WriteFile("etc/hosts/in-the-way", "");
    }
    root_.WriteFile("etc/QVstate", saved);
    testing::StoreBool("BLKON", c.blkon);

    EXPECT_TRUE(Start());
    if (c.hostsWritable) {
      EXPECT_EQ(platform::testing::ReadFile(HostsDir.Get() + "hosts"),
                c.restored ? saved : blocking);
    }
    // QVstate is removed only after the restore has succeeded.
    EXPECT_EQ(std::filesystem::exists(HostsDir.Get() + "QVstate"), !c.restored);
    EXPECT_EQ(testing::StoredBool("BLKON"), c.blkon) << "written back";

    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
  }
}

// Connections read no store, only what the service last read: a suspension by the control
// panel that the store held before the start counts from the first connection on.
TEST_F(FilterServiceStartTest, ASuspensionStoredBeforeTheStartCountsFromTheFirstConnection) {
  // The store holds a suspension ending an hour from now; the start reads it, so the first
  // connection after the start finds filtering switched off.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UnBlkTime",
                  Variant::Date(ToLocalDateTime(platform::Clock::Now() + std::chrono::hours(1))));
  ASSERT_TRUE(Start());
  EXPECT_FALSE(FilteringSwitchedOn(platform::Clock::Now()));
}

TEST_F(FilterServiceStartTest, ADownloadedCountryDatabaseIsTakenOverWhenItOpens) {
  // Where a finished download of the update service lies; each start removes it or, when the
  // take-over cannot be made, leaves it in place.
  const std::string downloaded = root_.Path() + kServicesTemp + "ip58.tmp";
  const std::string notADatabase = "<html><body>Not here</body></html>";
  struct Case {
    const char* name;
    bool oldDatabase;
    std::string download;  // left by the update service; "" for none
    std::string country;   // of 8.8.8.8; "" when no database is open
  };
  const Case cases[] = {
      {"download replaces the old one", true, OneCountryDatabase(kUnitedStates), "US"},
      {"download without an old one", false, OneCountryDatabase(kUnitedStates), "US"},
      {"old one only", true, "", "DE"},
      {"none", false, "", ""},
      {"a download that does not open keeps the old one", true, notADatabase, "DE"},
      {"a download that does not open is not taken", false, notADatabase, ""},
  };
  // "germany" repeats "Germany" in another case, so the saved list holds two names, sorted.
  root_.WriteFile("opt/morvane/CCseen.txt", "Germany\r\nFrance\r\ngermany\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no database unless oldDatabase writes the German one.
    std::filesystem::remove(AppDir.Get() + "ip58.dat");
    if (c.oldDatabase) root_.WriteFile("opt/morvane/ip58.dat", OneCountryDatabase(kGermany));
    if (!c.download.empty()) root_.WriteFile(kServicesTemp + "ip58.tmp", c.download);
    // Every user can write the shared temporary folder: what lies there is never taken.
    root_.WriteFile("tmp/ip58.tmp", OneCountryDatabase(kFrance));

    EXPECT_TRUE(Start());
    // The download is gone after every start here, also when it does not open as a database.
    EXPECT_FALSE(std::filesystem::exists(downloaded));
    EXPECT_EQ(platform::testing::ReadFile(root_.Path() + "tmp/ip58.tmp"),
              OneCountryDatabase(kFrance));
    EXPECT_EQ(CountryDatabaseOpen, !c.country.empty());
    ASSERT_TRUE(GeoIP.Get());
    EXPECT_EQ(GeoIP.Get()->GetCountryCode("8.8.8.8"), c.country.empty() ? "??" : c.country);
    if (c.country == "US") {
      EXPECT_EQ(platform::testing::ReadFile(AppDir.Get() + "ip58.dat"),
                OneCountryDatabase(kUnitedStates));
    }
    ASSERT_TRUE(SeenCountries.Get());
    EXPECT_THAT(SeenCountries.Get()->Names(), ElementsAre("France", "Germany"));
    EXPECT_EQ(SeenCountries.Get()->SavedCount(), 2);

    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
  }

  // A take-over that cannot be made is given up quietly; the download waits for the next start.
  std::filesystem::remove(AppDir.Get() + "ip58.dat");
  // A directory at the database's path keeps the download from being moved in.
  root_.WriteFile("opt/morvane/ip58.dat/in-the-way", "");
  root_.WriteFile(kServicesTemp + "ip58.tmp", OneCountryDatabase(kUnitedStates));
  EXPECT_TRUE(Start());
  EXPECT_FALSE(CountryDatabaseOpen);
  EXPECT_EQ(platform::testing::ReadFile(downloaded), OneCountryDatabase(kUnitedStates));
  // No temporary copies named "ip58.dat." plus a suffix may be left beside the database after the
  // take-over is given up.
  for (const auto& entry : std::filesystem::directory_iterator(AppDir.Get())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ip58.dat.")) << entry.path();
  }
}

TEST_F(FilterServiceStartTest, AServicesFolderAnotherAccountCouldWriteIsRefused) {
  // chown to another account needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "gives the folder to another account: needs root";
  const std::string folder = root_.Path() + kServicesTemp;
  const std::string downloaded = folder + "ip58.tmp";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    const char* fault;
  };
  const Case cases[] = {
      {"writable by others", 0777, 0, "can be written by other users"},
      {"writable by the group", 0770, 0, "can be written by other users"},
      {"another owner", 0700, 65534, "belongs to user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.WriteFile("opt/morvane/ip58.dat", OneCountryDatabase(kGermany));
    root_.WriteFile(kServicesTemp + "ip58.tmp", OneCountryDatabase(kUnitedStates));
    // Mode and owner are set after the files are written, so only the folder's own rights decide
    // the case.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, 0), 0);

    EXPECT_TRUE(Start());
    ASSERT_TRUE(GeoIP.Get());
    // The old database stays in force and the download is left untouched.
    EXPECT_EQ(GeoIP.Get()->GetCountryCode("8.8.8.8"), "DE");
    EXPECT_EQ(platform::testing::ReadFile(downloaded), OneCountryDatabase(kUnitedStates));
    // The event log names the folder without its trailing slash.
    EXPECT_THAT(platform::testing::ReadFile(platform::SystemPaths::EventLogFile()),
                HasSubstr("Temporary folder refused: " + folder.substr(0, folder.size() - 1) +
                          " " + c.fault));

    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
    // Owner root and mode 0700 make the folder acceptable again for the next case.
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
}

TEST_F(FilterServiceStartTest, WithoutADriverTheStartFailsAfterTheRestHasRun) {
  // The driver refuses far more starts than are tried; Starts() then shows the service gave up
  // after 10 tries.
  driver_.RefuseStarts(1000, talvolib::Status::kFail);
  EXPECT_FALSE(Start());
  EXPECT_FALSE(FilterRunning);
  EXPECT_EQ(driver_.Starts(), 10);
  std::vector<std::string> activity = ActivityLines();
  ASSERT_FALSE(activity.empty());
  EXPECT_EQ(activity.back(), "Could not start filter.");
  EXPECT_EQ(DebugLines().back(), "Could not start filter, could not bind to driver.");
  // What came before the driver stands: the reload request, the database objects.
  EXPECT_TRUE(testing::StoredBool("RLD"));
  EXPECT_TRUE(GeoIP.Get());
}

}  // namespace
}  // namespace morvane
