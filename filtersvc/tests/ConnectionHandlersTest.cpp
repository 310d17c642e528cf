// What becomes of connections to the filtered ports and of the objects on them, driven through
// the simulated driver on a machine with real list and settings files.
#include "filtersvc/connection/ConnectionHandlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filtersvc/connection/CountryRule.h"
#include "filtersvc/connection/ProcessPath.h"
#include "filtersvc/tests/ConnectionMachine.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {
namespace {

using talvolib::ObjectContent;
using talvolib::TcpOutcome;
using talvolib::TcpRecord;
using talvolib::Verdict;
using talvolibp::PartResult;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using namespace testing;

// The filter ids attached to a filtered connection, in order. With HTTPS filtering on, 100 is
// attached first.
const std::vector<int> kFiltersWithoutHttps = {500, 200, 64, 900, 400, 300};
const std::vector<int> kFiltersWithHttps = {100, 500, 200, 64, 900, 400, 300};

// The test machine's clock stands at Saturday 9:00; Saturday is the week's last day.
constexpr size_t kSaturdayNine = 6 * 24 + 9;

// Both conditions are needed: a refused outcome without the block flag on the connection's info
// does not count.
bool Refused(const TcpRecord& record) {
  return record.outcome == TcpOutcome::kRefused &&
         record.info.filteringFlag == talvolib::kFilterBlock;
}

TEST(CountryRule, BlockedCountriesOrOnlyTheAllowedOnes) {
  struct Case {
    const char* list;
    const char* code;
    bool blocked;
  };
  const Case cases[] = {
      {"US", "US", true},       {"US", "CA", false},      {"CA;US", "US", true},
      {"US", "us", false},  // codes are compared as written
      {"!=US", "US", false},    {"!=US", "CA", true},     {"!=US;CA", "CA", false},
      {"!=US", "??", true},  // a country the database does not know is not allowed
      {"CA;!=US", "CA", false}, {"CA;!=US", "DE", false}, {"", "US", false},
      {"U", "U", false},  // too short to be a list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.code);
    EXPECT_EQ(CountryBlocked(c.list, c.code), c.blocked);
  }
}

TEST(ProcessPath, ReadsTheProgramFileOfARunningProcess) {
  std::string path = "unchanged";
  // The path equals the target of the process's /proc exe link.
  ASSERT_TRUE(GetProcessPath(static_cast<uint32_t>(getpid()), path));
  EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());

  // For pid 0, or for one that does not exist, the call returns false, the out-string is left
  // untouched, and ProgramPathOrSystem falls back to "System".
  for (uint32_t missing : {0u, 0x7FFFFFF0u}) {
    std::string untouched = "unchanged";
    EXPECT_FALSE(GetProcessPath(missing, untouched)) << missing;
    EXPECT_EQ(untouched, "unchanged");
    EXPECT_EQ(ProgramPathOrSystem(missing), "System");
  }

  const struct {
    const char* path;
    const char* name;
  } names[] = {
      {"/opt/Kids Apps/WebBrowser.exe", "WEBBROWSER"},
      {"/usr/bin/web.browser", "WEB"},
      {"/opt/v1.2/browser", "BROWSER"},
      {"System", "SYSTEM"},
  };
  // The base name is cut at its first dot, not its last, and upper-cased, so "web.browser" gives
  // "WEB". Dots in folder names such as "v1.2" play no part.
  for (const auto& n : names) EXPECT_EQ(ProgramBaseName(n.path), n.name) << n.path;
}

class ConnectionHandlersTest : public ConnectionMachine {};

TEST_F(ConnectionHandlersTest, TheMasterScheduleRefusesEveryConnectionBeforeAnyBypass) {
  WriteLists({kAllowedAddress}, {kBlockedAddress});
  std::string week(168, '1');
  // Index 6 * 24 + 9 = 153 is the hour the clock stands in. A '0' there refuses, and every other
  // hour stays allowed.
  week[kSaturdayNine] = '0';
  UseMasterSchedule(week);
  Separate();

  for (const char* address : {kAllowedAddress, kBlockedAddress, kUSAddress}) {
    SCOPED_TRACE(address);
    TcpRecord connection = Connect(address);
    EXPECT_TRUE(Refused(connection));
    // Even the allowed address is refused and asked to close once, because the schedule is tested
    // before bypasses and lists.
    EXPECT_EQ(connection.closeRequests, 1);
  }
  EXPECT_EQ(BlockedCount, 0) << "nothing is counted";
  EXPECT_THAT(UserActivityLines(), IsEmpty());
  EXPECT_THAT(ConsoleLines(), IsEmpty());

  // An hour later the schedule allows, and the bypass is back.
  platform::Clock::Advance(1h);
  TcpRecord bypassed = Connect(kAllowedAddress);
  EXPECT_EQ(bypassed.outcome, TcpOutcome::kFiltered);
  EXPECT_THAT(bypassed.filters, IsEmpty());
  EXPECT_THAT(ConsoleLines(), Contains("Bypassing IP address: 192.0.2.10"));

  // A schedule the control panel changes is in force with the next connection.
  UseMasterSchedule(std::string(168, '0'));
  EXPECT_TRUE(Refused(Connect(kAllowedAddress)));
}

TEST_F(ConnectionHandlersTest, ACountryListRefusesConnectionsByTheRemoteCountry) {
  struct Case {
    const char* list;
    const char* address;
    bool unreadableProcess;
    const char* country;  // the name in the line; null when the connection goes ahead
  };
  const Case cases[] = {
      {"US", kUSAddress, false, "United States"},  {"US", kUSAddress, true, "United States"},
      {"US", kCanadaAddress, false, nullptr},      {"!=US", kUSAddress, false, nullptr},
      {"!=US", kCanadaAddress, false, "Canada"},   {"!=US", kUnplacedAddress, false, ""},
      {"CA;!=US", kCanadaAddress, false, nullptr}, {"CA;!=US", kUnplacedAddress, false, nullptr},
  };
  int32_t blocked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.address);
    UseCountryList(c.list);
    // kNoProcess makes the program unreadable, so the line names "System" instead of the browser's
    // path.
    const uint32_t process = c.unreadableProcess ? kNoProcess : Browser();
    TcpRecord connection = driver_.OpenTcp({process, Remote(c.address), kAliceUid});
    if (c.country == nullptr) {
      EXPECT_EQ(connection.outcome, TcpOutcome::kFiltered);
      EXPECT_THAT(UserActivityLines(), IsEmpty());
    } else {
      const std::string program = c.unreadableProcess ? "System" : BrowserPath();
      // For an address the database cannot place, the country is empty: "(Country: )".
      const std::string line = "BLOCK " + program + " (Country: " + c.country + "): " + c.address;
      EXPECT_TRUE(Refused(connection));
      EXPECT_EQ(connection.closeRequests, 1);
      EXPECT_THAT(UserActivityLines(), ElementsAre(line));
      EXPECT_THAT(ConsoleLines(), Contains(line));
      ++blocked;
    }
    // BlockedCount keeps growing across the cases, and only the refusing cases raise the expected
    // total.
    EXPECT_EQ(BlockedCount, blocked);
    Separate();
  }

  // Only the parental product asks the database, and only while it is open.
  UseCountryList("US");
  // With the database closed, or with QVPresent false, the country rule is skipped and the US
  // address is filtered, not refused.
  CountryDatabaseOpen = false;
  EXPECT_EQ(Connect(kUSAddress).outcome, TcpOutcome::kFiltered);
  CountryDatabaseOpen = true;
  QVPresent = false;
  EXPECT_EQ(Connect(kUSAddress).outcome, TcpOutcome::kFiltered);
  EXPECT_EQ(BlockedCount, blocked);
}

TEST_F(ConnectionHandlersTest, BlockedAddressesAreRefusedByTheFlagAlone) {
  // kAllowedAddress sits in both lists, and the allowed entry wins.
  WriteLists({kAllowedAddress, "!A 2001:db8::10"},
             {kBlockedAddress, kAllowedAddress, "A 2001:db8::7", "A ::ffff:203.0.113.99"});

  TcpRecord refused = Connect(kBlockedAddress);
  EXPECT_TRUE(Refused(refused));
  EXPECT_EQ(refused.closeRequests, 0) << "not closed: the refusal is enough";
  EXPECT_THAT(UserActivityLines(), ElementsAre("BLOCK (IP Address): 198.51.100.7"));
  EXPECT_EQ(BlockedCount, 1);

  // Allowed before it could be blocked.
  EXPECT_EQ(Connect(kAllowedAddress).outcome, TcpOutcome::kFiltered);
  EXPECT_THAT(ConsoleLines(), Contains("Bypassing IP address: 192.0.2.10"));

  // IPv6 addresses are named as they are written; an IPv4-mapped one is its IPv4 address.
  EXPECT_TRUE(Refused(Connect("2001:db8::7")));
  EXPECT_EQ(Connect("2001:db8::10").outcome, TcpOutcome::kFiltered);
  // The entry written in mapped form matches nothing, because the connection is compared as
  // 203.0.113.99. Written plainly, that address is blocked.
  EXPECT_EQ(Connect("::ffff:203.0.113.99").outcome, TcpOutcome::kFiltered);
  WriteLists({}, {"203.0.113.99"});
  EXPECT_TRUE(Refused(Connect("::ffff:203.0.113.99")));
  EXPECT_THAT(UserActivityLines(),
              ElementsAre("BLOCK (IP Address): 2001:db8::7", "BLOCK (IP Address): 203.0.113.99"));
  EXPECT_EQ(BlockedCount, 3);
}

TEST_F(ConnectionHandlersTest, SystemAndBypassedProgramsAndAllowedAddressesGoUnfiltered) {
  struct Case {
    const char* name;
    TStringList allow;
    std::uint32_t user;  // of the socket
    bool unreadableProcess;
    const char* address;
    std::string line;  // the console line that names the bypass
  };
  const std::string browser = BrowserPath();
  // Five ways to skip filtering: a socket owned by uid 0, a "P" entry matched without case, a "!P"
  // entry with ? for one character, the "System" name of an unreadable process, and an allowed
  // address.
  const Case cases[] = {
      {"root's socket", {}, 0, false, kUSAddress, "Bypassing system process: " + browser},
      {"entry in other case",
       {"P webbrowser"},
       kAliceUid,
       false,
       kUSAddress,
       "Bypassing process: " + browser},
      {"? for any character",
       {"!P kids?apps"},
       kAliceUid,
       false,
       kUSAddress,
       "Bypassing process: " + browser},
      {"unreadable process",
       {"P System"},
       kAliceUid,
       true,
       kUSAddress,
       "Bypassing process: System"},
      {"allowed address",
       {kAllowedAddress},
       kAliceUid,
       false,
       kAllowedAddress,
       "Bypassing IP address: 192.0.2.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLists(c.allow, {});
    const uint32_t process = c.unreadableProcess ? kNoProcess : Browser();
    Separate();
    // Each case gets its own connection after its own lists are written, so the console holds only
    // this case's bypass line.
    TcpRecord connection = driver_.OpenTcp({process, Remote(c.address), c.user});
    EXPECT_EQ(connection.outcome, TcpOutcome::kFiltered);
    EXPECT_THAT(connection.filters, IsEmpty());
    EXPECT_EQ(connection.closeRequests, 0);
    EXPECT_THAT(ConsoleLines(), Contains(c.line));
    // A bypass leaves LastProcessName empty. A filtered connection sets it to the upper-cased base
    // name.
    EXPECT_EQ(LastProcessName.Get(), "");
  }
}

// A socket whose user cannot be found may be any user's: the connection is filtered, never
// passed as the system's, also when a root process holds it (the browser is root's); a program
// that cannot be read is still "System" to the lists.
TEST_F(ConnectionHandlersTest, AConnectionWhoseOwnerCannotBeToldIsFiltered) {
  for (bool unreadableProcess : {false, true}) {
    SCOPED_TRACE(unreadableProcess ? "unreadable process" : "browser");
    const uint32_t process = unreadableProcess ? kNoProcess : Browser();
    // std::nullopt means the socket's owner could not be found.
    TcpRecord connection = driver_.OpenTcp({process, Remote(kUSAddress), std::nullopt});
    EXPECT_EQ(connection.filters, kFiltersWithoutHttps);
    EXPECT_EQ(connection.closeRequests, 0);
    EXPECT_THAT(ConsoleLines(), IsEmpty());
    EXPECT_EQ(LastProcessName.Get(), unreadableProcess ? "SYSTEM" : "WEBBROWSER");
  }
  // "P System" in the block list catches an unreadable process, because its program counts as
  // "System".
  WriteLists({}, {"P System"});
  Separate();
  TcpRecord blocked = driver_.OpenTcp({kNoProcess, Remote(kUSAddress)});
  // WaitIdle lets the close asked for by the handler take effect before closed is read.
  driver_.WaitIdle();
  EXPECT_TRUE(driver_.Tcp(blocked.id).closed);
  EXPECT_THAT(ConsoleLines(), ElementsAre("Blocking process: System"));
}

// Until the first load of the lists nothing can judge an ordinary user's connection: it is
// refused, the system's goes on, and with filtering switched off nothing is refused.
TEST_F(ConnectionHandlersTest, UntilTheListsAreLoadedOrdinaryUsersConnectionsAreRefused) {
  ListsInForce = false;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> user;  // of the socket
    bool blkon;
    bool refused;
  };
  const Case cases[] = {
      {"alice", kAliceUid, true, true},
      {"a user that cannot be found", std::nullopt, true, true},
      {"root", 0U, true, false},
      {"alice, BLKON off", kAliceUid, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBLKON(c.blkon);
    TcpRecord connection = driver_.OpenTcp({Browser(), Remote(kUSAddress), c.user});
    // Root's connection and one made with BLKON off go ahead. Alice's, and that of an owner that
    // cannot be found, are refused while ListsInForce is false.
    EXPECT_EQ(connection.outcome == TcpOutcome::kRefused, c.refused);
    if (c.refused) {
      EXPECT_THAT(ConsoleLines(),
                  ElementsAre("Refused until the filter lists are loaded: " + BrowserPath()));
    }
    Separate();
  }
  StoreBLKON(true);
  // LoadFilters ends the wait: afterwards the same connection gets the usual filters.
  LoadFilters(false);
  EXPECT_EQ(Connect(kUSAddress).filters, kFiltersWithoutHttps);
}

TEST_F(ConnectionHandlersTest, BlockedProgramsAreClosedWhateverBypassesThem) {
  struct Case {
    const char* name;
    TStringList allow;
    std::uint32_t user;  // of the socket
  };
  const Case cases[] = {
      {"blocked only", {}, kAliceUid},
      {"bypassed and blocked", {"P webbrowser"}, kAliceUid},
      {"root's socket", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block entry carries an extension and upper case, yet still matches the browser. It also
    // wins over a bypass entry and over root's ownership of the socket.
    WriteLists(c.allow, {"P WEBBROWSER.EXE"});
    Separate();
    TcpRecord connection = driver_.OpenTcp({Browser(), Remote(kUSAddress), c.user});
    driver_.WaitIdle();
    connection = driver_.Tcp(connection.id);
    EXPECT_EQ(connection.closeRequests, 1);
    EXPECT_TRUE(connection.closed);
    // Blocking cleared the bypass, so the filters went on before the close took effect.
    EXPECT_EQ(connection.filters, kFiltersWithoutHttps);
    EXPECT_THAT(ConsoleLines(), Contains("Blocking process: " + BrowserPath()));
  }
}

TEST_F(ConnectionHandlersTest, FiltersAreAttachedInOrderWithHttpsOnlyWhileItIsFiltered) {
  // The browser's connection attaches the filters without 100 and records its base name.
  EXPECT_EQ(Connect(kUSAddress).filters, kFiltersWithoutHttps);
  EXPECT_EQ(LastProcessName.Get(), "WEBBROWSER");

  HttpsFiltering = true;
  // With HttpsFiltering set, filter 100 comes first. The unreadable process is recorded as
  // "SYSTEM".
  EXPECT_EQ(driver_.OpenTcp({kNoProcess, Remote(kCanadaAddress, 443), kAliceUid}).filters,
            kFiltersWithHttps);
  EXPECT_EQ(LastProcessName.Get(), "SYSTEM");
}

TEST_F(ConnectionHandlersTest, NothingIsTestedWhileFilteringIsOff) {
  WriteLists({}, {kBlockedAddress, "P webbrowser"});
  UseCountryList("US");
  // Not the browser: a blocked program's connection would be closed.
  TcpRecord earlier = driver_.OpenTcp({kNoProcess, Remote(kCanadaAddress), kAliceUid});
  ASSERT_EQ(earlier.filters, kFiltersWithoutHttps);
  Separate();

  struct Case {
    const char* name;
    void (*turnOff)();
    void (*turnOn)();
  };
  // Four ways filtering goes off, each with the step that turns it back on. UnBlkTime is set one
  // minute ahead, and 61 s later it has passed.
  const Case cases[] = {
      {"BLKON off", [] { StoreBLKON(false); }, [] { StoreBLKON(true); }},
      {"suspended by the control panel", [] { StoreUnBlkTime(platform::Clock::Now() + 1min); },
       [] { platform::Clock::Advance(61s); }},
      {"suspend command", [] { SuspendUntil = platform::Clock::Now() + 30min; },
       [] { platform::Clock::Advance(30min); }},
      {"no category on",
       [] { ChangeSettings([](TFilterSettings& s) { s.AnyCategoryEnabled = false; }); },
       [] { ChangeSettings([](TFilterSettings& s) { s.AnyCategoryEnabled = true; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.turnOff();
    for (const char* address : {kBlockedAddress, kUSAddress}) {
      TcpRecord connection = Connect(address);
      // The connect handler writes FilterOn, so it reads false after each connection in this
      // state.
      EXPECT_FALSE(FilterOn);
      EXPECT_EQ(connection.outcome, TcpOutcome::kFiltered) << address;
      EXPECT_EQ(connection.closeRequests, 0) << "blocked programs go on";
      EXPECT_THAT(connection.filters, IsEmpty());
    }
    // Objects of a connection filtered before pass as they came, even a blocked request.
    const ObjectContent request{200, {"GET /page HTTP/1.1", "Host: blocked.example\r\n\r\n", ""}};
    // The earlier connection still has its filters, yet the blocked request is forwarded unchanged
    // with the kFiltered verdict.
    EXPECT_EQ(driver_.DeliverObject(earlier.id, request).verdict, Verdict::kFiltered);
    EXPECT_EQ(driver_.Tcp(earlier.id).sent.back(),
              "GET /page HTTP/1.1\r\nHost: blocked.example\r\n\r\n");

    c.turnOn();
    // Once filtering is back on, the blocked address is refused again, and each case adds one
    // refusal.
    EXPECT_TRUE(Refused(Connect(kBlockedAddress)));
    EXPECT_TRUE(FilterOn);
    Separate();
  }
  // One refusal per case, from the check after turning filtering back on: four in all.
  EXPECT_EQ(BlockedCount, static_cast<int32_t>(std::size(cases)));
}

// A connection reads no store, which another program may hold locked: the switch and the
// suspension count as the timers' passes last read them, each second.
TEST_F(ConnectionHandlersTest, AConnectionTakesTheSwitchAsTheTimersLastReadIt) {
  WriteLists({}, {kBlockedAddress});
  StoreBool("BLKON", false);
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UnBlkTime",
                  Variant::Date(ToLocalDateTime(platform::Clock::Now() + 1min)));
  // The store says BLKON off and a suspension one minute ahead, yet the connection is still
  // refused. The handler uses the copy in FilterServiceSettings, which the store change did not
  // touch.
  EXPECT_TRUE(Refused(Connect(kBlockedAddress)));
  // ReadSuspendState copies both values, so from here on filtering is off and the address goes
  // through.
  FilterServiceSettings.ReadSuspendState();
  EXPECT_EQ(Connect(kBlockedAddress).outcome, TcpOutcome::kFiltered);
}

class ObjectDispatchTest : public ConnectionMachine {
 protected:
  void SetUp() override {
    ConnectionMachine::SetUp();
    // Returns without using the machine when the base SetUp skipped the test.
    if (IsSkipped()) return;
    WriteLists({}, {"blocked.example"});
    connection_ = Connect(kUSAddress).id;
    ASSERT_EQ(driver_.Tcp(connection_).filters, kFiltersWithoutHttps);
    Separate();
  }

  // The parts are the start line, the headers ending in a blank line, and the body, which is empty
  // here. readOnly marks an object that is shown but not filtered.
  static ObjectContent Request(const char* host, bool readOnly = false) {
    return {200, {"GET /page HTTP/1.1", std::string("Host: ") + host + "\r\n\r\n", ""}, readOnly};
  }
  static ObjectContent Page(const char* contentType) {
    return {201,
            {"HTTP/1.1 200 OK", std::string("Content-Type: ") + contentType + "\r\n\r\n",
             "<html><title>Puzzles</title><body>Rainy day puzzles</body></html>"}};
  }
  // True when any activity line records a visit named by the browser's upper-cased base name.
  bool Visited() {
    for (const std::string& line : UserActivityLines()) {
      if (line.starts_with("Visited: (WEBBROWSER) ")) return true;
    }
    return false;
  }

  talvolib::EndpointId connection_ = 0;
};

TEST_F(ObjectDispatchTest, RequestsAndHtmlPagesGoToTheWebFilters) {
  driver_.DeliverObject(connection_, Request("blocked.example"));
  TcpRecord record = driver_.Tcp(connection_);
  EXPECT_THAT(record.sent, IsEmpty()) << "the request filter answered it";
  std::vector<std::string> lines = UserActivityLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("BLOCK") && line.find("blocked.example") != std::string::npos;
  })) << ::testing::PrintToString(lines);

  // The block page closes its connection; the next request comes on a new one.
  driver_.WaitIdle();
  EXPECT_TRUE(driver_.Tcp(connection_).closed);
  connection_ = Connect(kUSAddress).id;
  Separate();
  driver_.DeliverObject(connection_, Request("puzzles.example"));
  ASSERT_EQ(driver_.Tcp(connection_).sent.size(), 1u);
  // The allowed request goes out once, starting with its own request line.
  EXPECT_TRUE(driver_.Tcp(connection_).sent[0].starts_with("GET /page HTTP/1.1\r\n"));

  // The program of the connection names the visit; a charset after the type is still HTML.
  Separate();
  driver_.DeliverObject(connection_, Page("text/html; charset=utf-8"));
  EXPECT_TRUE(Visited());
  Separate();
  driver_.DeliverObject(connection_, Request("puzzles.example"));
  driver_.DeliverObject(connection_, Page("TEXT/HTML"));
  EXPECT_FALSE(Visited()) << "the type is matched as written";
  EXPECT_TRUE(driver_.Tcp(connection_)
                  .received.back()
                  .starts_with("HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\n"));
}

TEST_F(ObjectDispatchTest, ReadOnlyMailAndNewsObjectsPassUnfiltered) {
  // Shown only: not filtered, and its data goes on once.
  driver_.DeliverObject(connection_, Request("blocked.example", true));
  // The read-only request is forwarded once, unchanged, though its host is blocked, and nothing is
  // logged.
  EXPECT_THAT(driver_.Tcp(connection_).sent,
              ElementsAre("GET /page HTTP/1.1\r\nHost: blocked.example\r\n\r\n"));
  EXPECT_THAT(UserActivityLines(), IsEmpty());

  for (int type : {300, 400, 900, 901}) {
    SCOPED_TRACE(type);
    const std::string message = "Subject: blocked.example\r\n\r\nhello " + std::to_string(type);
    driver_.DeliverObject(connection_, {type, {message}, true});
    const TcpRecord record = driver_.Tcp(connection_);
    // Types 300 and 900 are checked in received, 400 and 901 in sent. Each message must arrive
    // byte for byte.
    const std::vector<std::string>& way =
        (type == 300 || type == 900) ? record.received : record.sent;
    ASSERT_FALSE(way.empty());
    EXPECT_EQ(way.back(), message);
  }
  EXPECT_THAT(UserActivityLines(), IsEmpty());
}

TEST_F(ObjectDispatchTest, PartialObjects) {
  // A partial HTML page asks for the whole object. Plain text and an allowed request are left to
  // the default, and a blocked request is answered at once.
  EXPECT_EQ(driver_.DeliverPartialObject(connection_, Page("text/html")).part,
            PartResult::kWholeObject);
  EXPECT_EQ(driver_.DeliverPartialObject(connection_, Page("text/plain")).part,
            PartResult::kDefault);
  EXPECT_EQ(driver_.DeliverPartialObject(connection_, Request("blocked.example")).part,
            PartResult::kAnswered);
  EXPECT_EQ(driver_.DeliverPartialObject(connection_, Request("puzzles.example")).part,
            PartResult::kDefault);

  // Filtering off, as the next connection finds it: no object is looked at.
  StoreBLKON(false);
  // The new connection is what turns FilterOn off. The old connection_ then gets kDefault for
  // every object, even a blocked request.
  Connect(kCanadaAddress);
  EXPECT_EQ(driver_.DeliverPartialObject(connection_, Page("text/html")).part,
            PartResult::kDefault);
  EXPECT_EQ(driver_.DeliverPartialObject(connection_, Request("blocked.example")).part,
            PartResult::kDefault);
}

TEST_F(ConnectionHandlersTest, ConnectionsFromManyThreadsAtOnce) {
  WriteLists({kAllowedAddress}, {kBlockedAddress});
  UseCountryList("CA");
  const char* addresses[] = {kBlockedAddress, kCanadaAddress, kAllowedAddress, kUSAddress};
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  // Counted from every thread, so both counters are atomics.
  std::atomic<int> refused{0}, filtered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // (t + round) % 4 uses each address 40 of the 160 times. The blocked address and Canada
        // (list "CA") are refused, 80 in all. The allowed address is bypassed, 40 times, and the
        // US address is filtered, 40 times.
        const char* address = addresses[(t + round) % std::size(addresses)];
        TcpRecord connection = Connect(address);
        if (Refused(connection)) ++refused;
        if (connection.filters == kFiltersWithoutHttps) ++filtered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Half go to a blocked address or country; a quarter are bypassed; a quarter filtered.
  EXPECT_EQ(refused, kThreads * kRounds / 2);
  // The handler's shared count must match, with no update lost between threads.
  EXPECT_EQ(BlockedCount, kThreads * kRounds / 2);
  EXPECT_EQ(filtered, kThreads * kRounds / 4);
  // Every filtered connection is the browser's, so whichever thread wrote last, the name is
  // WEBBROWSER.
  EXPECT_EQ(LastProcessName.Get(), "WEBBROWSER");
}

}  // namespace
}  // namespace morvane
