// What becomes of DNS queries and answers on their way through the filter, driven through the
// simulated driver with DNS messages as they travel: redirection to the chosen server, and the
// ad blocker's decisions on answers with their counts and lines.
#include "filtersvc/dns/DnsHandlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filtersvc/connection/ConnectionLists.h"
#include "filtersvc/connection/FilterOnRule.h"
#include "filtersvc/dns/ZqZYRDNSParser.h"
#include "filtersvc/tests/ConnectionMachine.h"
#include "filtersvc/tests/DnsMessage.h"

namespace morvane {
namespace {

using talvolib::DatagramRecord;
using talvolib::DatagramWay;
using talvolib::EndpointId;
using talvolib::SocketAddress;
using talvolib::Verdict;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kA = 1, kCname = 5;
constexpr uint16_t kQueryFlags = 0x0100;   // a standard query, recursion desired
constexpr uint16_t kAnswerFlags = 0x8180;  // its answer
constexpr uint16_t kNameError = 3;
constexpr uint16_t kQuestionAt = 12;  // where the first question's name starts

// The server the program asks, the one the filter redirects to, and an IPv6 server.
const SocketAddress kAsked = Remote("9.9.9.9", 53);
const SocketAddress kRedirect = Remote("192.0.2.53", 53);
const SocketAddress kAsked6 = Remote("2001:db8::53", 53);

Bytes Query(const std::string& name) {
  return DnsMessage().Header(kQueryFlags, 1, 0).Name(name).Word(kA).Word(1).bytes;
}

struct Record {
  uint16_t type;
  std::string data;  // A: the dotted address; CNAME: the target name
};
Record A(std::string address) {
  return {kA, std::move(address)};
}
Record Cname(std::string target) {
  return {kCname, std::move(target)};
}

// The answer to Query(name): its question, then the records, each owned by the question's name.
Bytes Answer(const std::string& name, const std::vector<Record>& records, uint16_t rcode = 0) {
  DnsMessage m;
  m.Header(kAnswerFlags | rcode, 1, static_cast<uint16_t>(records.size()));
  m.Name(name).Word(kA).Word(1);
  for (const Record& record : records) {
    m.Pointer(kQuestionAt);
    if (record.type == kA) {
      const auto address = SocketAddress::FromText(record.data, 0).value().address();
      m.RecordHead(kA, 4).Bytes({address[0], address[1], address[2], address[3]});
    } else {
      const Bytes target = DnsMessage().Name(record.data).bytes;
      m.RecordHead(kCname, static_cast<uint16_t>(target.size())).Name(record.data);
    }
  }
  return m.bytes;
}

// The blocking answer to Query(name): no error, the question kept, 0.0.0.0 as its address.
void ExpectBlockingAnswer(const Bytes& data, const std::string& name) {
  TZqZYRDNSParser parser;
  ASSERT_TRUE(parser.ParseBuffer(data.data(), data.size()));
  EXPECT_FALSE(parser.IsQuery());
  EXPECT_EQ(parser.Id(), 0x1234);
  EXPECT_EQ(parser.Rcode(), 0);
  ASSERT_EQ(parser.Questions().Count(), 1u);
  EXPECT_EQ(parser.Questions().Item(0).name, name);
  ASSERT_EQ(parser.Answers().Count(), 1u);
  EXPECT_EQ(parser.Answers().Item(0).data.address, "0.0.0.0");
}

// The counters the DNS handlers keep.
struct Counts {
  int32_t blocked, allowed, qxBlocked, qxAllowed;
  static Counts Now() { return {BlockedCount, AllowedCount, QXBlocked, QXAllowed}; }
  Counts operator-(const Counts& before) const {
    return {blocked - before.blocked, allowed - before.allowed, qxBlocked - before.qxBlocked,
            qxAllowed - before.qxAllowed};
  }
  bool operator==(const Counts&) const = default;
};
void PrintTo(const Counts& c, std::ostream* out) {
  *out << "{blocked " << c.blocked << ", allowed " << c.allowed << ", qx blocked " << c.qxBlocked
       << ", qx allowed " << c.qxAllowed << "}";
}

// alice's machine with her browser; "ads.example.com" and everything under ".tracker.example"
// are blocked as adult content, "good.tracker.example" is allowed by her allow list.
class DnsHandlersTest : public ConnectionMachine {
 protected:
  void SetUp() override {
    ConnectionMachine::SetUp();
    if (IsSkipped()) return;
    WriteScrambled(FiltDir.Get() + "qvadult.dat", {"M ads.example.com", "E .tracker.example"});
    WriteLists({"!M good.tracker.example"}, {});
    SeenCountries.Set(std::make_shared<TSeenCountries>());
    ASSERT_TRUE(RecomputeFilterOn());
    Separate();
    QXLines();
  }

  void TearDown() override {
    ConnectionMachine::TearDown();
    DnsRedirect.Set({});
    SeenCountries.Set(nullptr);
    QXPresent = false;
    QVPresent = true;
  }

  // The ad blocker alone, whose filter examines the answers.
  void UseAdBlocker() {
    StopFilter();
    QXPresent = true;
    QVPresent = false;
    ASSERT_TRUE(StartFilter());
    Separate();
    QXLines();
  }

  // The datagrams the driver carried since the last look.
  std::vector<DatagramRecord> NewDatagrams() {
    std::vector<DatagramRecord> all = driver_.Datagrams();
    std::vector<DatagramRecord> fresh(all.begin() + static_cast<ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // A new socket of the process asks kAsked about the name, and the answer comes back; what
  // reached the process of it.
  std::vector<DatagramRecord> AskFrom(uint32_t processId, const std::string& name,
                                      const Bytes& answer) {
    socket_ = driver_.CreateUdp(processId).id;
    driver_.SendUdp(socket_, kAsked, Query(name));
    NewDatagrams();
    EXPECT_EQ(driver_.ReceiveUdp(socket_, kAsked, answer), Verdict::kFiltered);
    return NewDatagrams();
  }
  std::vector<DatagramRecord> Ask(const std::string& name, const Bytes& answer) {
    return AskFrom(Browser(), name, answer);
  }

  std::vector<std::string> QXLines() { return Drain(qx_); }
  std::string BrowserNote() const { return "  *" + BrowserPath() + "*"; }

  EndpointId socket_ = 0;  // the socket of the last Ask

 private:
  size_t seen_ = 0;
};

TEST_F(DnsHandlersTest, TheAdBlockerPassesOrBlocksEachAnswerAndCountsIt) {
  UseAdBlocker();
  const std::string note = BrowserNote();
  struct Case {
    const char* name;
    std::string host;
    Bytes answer;
    bool blocked;            // the program gets the blocking answer, else the answer as it came
    Counts counts;           // blocked, allowed, ad blocker's blocked, ad blocker's allowed
    std::string answerLine;  // the console line on the answer, after "<socket> "; "" for none
    std::vector<std::string> activity;
    std::vector<std::string> qx;
    std::string countryList = "";
    bool bySystem = false;  // asked by a process that cannot be looked at, else the browser
  };
  const Case cases[] = {
      {"a host no list names",
       "www.example.com",
       Answer("www.example.com", {A(kUSAddress)}),
       false,
       {0, 0, 0, 1},
       "[UDP Received answer ]www.example.com -> 93.184.216.34 -- United States " + note,
       {"---OK: www.example.com () United States"},
       {"---OK: www.example.com --> (United States) " + note}},
      {"a blocked host",
       "ads.example.com",
       Answer("ads.example.com", {A(kUSAddress)}),
       true,
       {1, 0, 1, 0},
       "[UDP Received answer ]ads.example.com -> 93.184.216.34 -- United States " + note,
       {"BLOCK: ads.example.com (Adults Only) United States"},
       {"BLOCK: ads.example.com --> (United States) " + note}},
      // The alias names no address: the address record after it is the one placed.
      {"a blocked ending, answered by an alias and an address",
       "cdn.tracker.example",
       Answer("cdn.tracker.example", {Cname("edge.cdn.example"), A(kCanadaAddress)}),
       true,
       {1, 0, 1, 0},
       "[UDP Received answer ]cdn.tracker.example -> 142.250.64.78 -- Canada " + note,
       {"BLOCK: cdn.tracker.example (Adults Only) Canada"},
       {"BLOCK: cdn.tracker.example --> (Canada) " + note}},
      {"a host allowed before it could be blocked",
       "good.tracker.example",
       Answer("good.tracker.example", {A(kUSAddress)}),
       false,
       {0, 0, 0, 1},
       "[UDP Received answer ]good.tracker.example -> 93.184.216.34 -- United States " + note,
       {"---OK: good.tracker.example (good.tracker.example) United States"},
       {"---OK: good.tracker.example --> (United States) " + note}},
      // A private address first: no country and no answer line, and the host rules still hold.
      {"a blocked host on the local network",
       "ads.example.com",
       Answer("ads.example.com", {A("192.168.1.20"), A(kUSAddress)}),
       true,
       {1, 0, 1, 0},
       "",
       {"BLOCK: ads.example.com (Adults Only) "},
       {"BLOCK: ads.example.com --> () " + note}},
      {"a name without a dot",
       "printer",
       Answer("printer", {A(kUnplacedAddress)}),
       false,
       {0, 1, 0, 1},
       "[UDP Received answer ]printer -> 203.0.113.5 --  " + note,
       {"---OK: printer (ok) "},
       {"---OK: printer --> () "}},
      {"no such name",
       "ads.example.com",
       Answer("ads.example.com", {}, kNameError),
       false,
       {0, 0, 0, 0},
       "",
       {},
       {}},
      {"a blocked country",
       "www.example.ca",
       Answer("www.example.ca", {A(kCanadaAddress)}),
       true,
       {1, 0, 0, 0},
       "[UDP Received answer ]www.example.ca -> 142.250.64.78 -- Canada " + note,
       {"BLOCK: www.example.ca --> (Canada) "},
       {"BLOCK: www.example.ca --> (Canada) " + note},
       "CA"},
      {"a country outside the only ones allowed",
       "www.example.com",
       Answer("www.example.com", {A(kUSAddress)}),
       true,
       {1, 0, 0, 0},
       "[UDP Received answer ]www.example.com -> 93.184.216.34 -- United States " + note,
       {"BLOCK: www.example.com --> (United States) "},
       {"BLOCK: www.example.com --> (United States) " + note},
       "!=CA"},
      // The system's own programs are not named in the ad blocker's lines.
      {"a blocked host asked by the system",
       "ads.example.com",
       Answer("ads.example.com", {A(kUSAddress)}),
       true,
       {1, 0, 1, 0},
       "[UDP Received answer ]ads.example.com -> 93.184.216.34 -- United States ",
       {"BLOCK: ads.example.com (Adults Only) United States"},
       {"BLOCK: ads.example.com --> (United States) "},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCountryList(c.countryList);
    const Counts before = Counts::Now();
    const std::vector<DatagramRecord> delivered =
        AskFrom(c.bySystem ? kNoProcess : Browser(), c.host, c.answer);

    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].way, DatagramWay::kDelivered);
    EXPECT_EQ(delivered[0].address, kAsked);
    EXPECT_TRUE(delivered[0].posted);
    if (c.blocked) {
      ExpectBlockingAnswer(delivered[0].data, c.host);
    } else {
      EXPECT_EQ(delivered[0].data, c.answer);
    }
    EXPECT_EQ(Counts::Now() - before, c.counts);
    EXPECT_EQ(UserActivityLines(), c.activity);
    EXPECT_EQ(QXLines(), c.qx);
    const std::vector<std::string> console = ConsoleLines();
    const std::string answerPrefix = std::to_string(socket_) + " [UDP Received answer ]";
    if (c.answerLine.empty()) {
      EXPECT_THAT(console, Not(Contains(::testing::StartsWith(answerPrefix))));
    } else {
      EXPECT_THAT(console, Contains(std::to_string(socket_) + " " + c.answerLine));
    }
    Separate();
  }
  // Countries seen are noted once each; the unplaced address has no name to note.
  EXPECT_THAT(SeenCountries.Get()->Names(), ElementsAre("Canada", "United States"));
}

TEST_F(DnsHandlersTest, WithFilteringOffOrInParentalModeAnswersGoOnUnchanged) {
  const Bytes blocked = Answer("ads.example.com", {A(kUSAddress)});

  // The parental product filters on TCP: its answers are not even read.
  Counts before = Counts::Now();
  std::vector<DatagramRecord> delivered = Ask("ads.example.com", blocked);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].data, blocked);
  EXPECT_EQ(Counts::Now() - before, (Counts{0, 0, 0, 0}));
  EXPECT_THAT(UserActivityLines(), IsEmpty());
  EXPECT_THAT(ConsoleLines(), IsEmpty());
  EXPECT_THAT(SeenCountries.Get()->Names(), IsEmpty());

  // The ad blocker with filtering off lets every answer through and counts it as allowed.
  UseAdBlocker();
  StoreBool("BLKON", false);
  FilterServiceSettings.ReadSuspendState();
  ASSERT_FALSE(RecomputeFilterOn());
  before = Counts::Now();
  delivered = Ask("ads.example.com", blocked);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].data, blocked);
  EXPECT_EQ(Counts::Now() - before, (Counts{0, 1, 0, 1}));
  EXPECT_THAT(UserActivityLines(), ElementsAre("---OK: ads.example.com (ok) United States"));
  EXPECT_THAT(QXLines(), ElementsAre("---OK: ads.example.com --> (United States) "));
  EXPECT_THAT(SeenCountries.Get()->Names(), ElementsAre("United States"));
}

TEST_F(DnsHandlersTest, RedirectionSendsQueriesForDottedNamesToTheChosenServer) {
  DnsRedirect.Set({.On = true, .Address = kRedirect});
  const EndpointId socket = driver_.CreateUdp(Browser()).id;
  const Bytes query = Query("www.example.com");

  // The query goes to the redirect server; its answer reaches the program as coming from the
  // server the program asked.
  EXPECT_EQ(driver_.SendUdp(socket, kAsked, query), Verdict::kFiltered);
  std::vector<DatagramRecord> datagrams = NewDatagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(datagrams[0].way, DatagramWay::kSent);
  EXPECT_EQ(datagrams[0].address, kRedirect);
  EXPECT_EQ(datagrams[0].data, query);
  const Bytes answer = Answer("www.example.com", {A(kUSAddress)});
  driver_.ReceiveUdp(socket, kRedirect, answer);
  datagrams = NewDatagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(datagrams[0].way, DatagramWay::kDelivered);
  EXPECT_EQ(datagrams[0].address, kAsked);
  EXPECT_EQ(datagrams[0].data, answer);

  // What is no standard query for one dotted name is not sent at all: the program gets no
  // answer.
  DnsMessage twoQuestions;
  twoQuestions.Header(kQueryFlags, 2, 0).Name("a.example").Word(kA).Word(1);
  twoQuestions.Name("b.example").Word(kA).Word(1);
  DnsMessage status;
  status.Header(kQueryFlags | 2 << 11, 1, 0).Name("www.example.com").Word(kA).Word(1);
  const struct {
    const char* name;
    Bytes query;
  } withheld[] = {
      {"a name without a dot", Query("printer")},
      {"two questions", twoQuestions.bytes},
      {"another opcode", status.bytes},
      {"no DNS message", {0x12, 0x34, 0x01}},
  };
  for (const auto& w : withheld) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(driver_.SendUdp(socket, kAsked, w.query), Verdict::kFiltered);
    EXPECT_THAT(NewDatagrams(), IsEmpty());
  }
  EXPECT_THAT(UserActivityLines(), ElementsAre("Could not parse DNS buffer"));

  // A query of the other address family goes to its own server as it is.
  const Bytes unreadable = {0x12};
  for (const Bytes& data : {Query("printer"), unreadable}) {
    driver_.SendUdp(socket, kAsked6, data);
    datagrams = NewDatagrams();
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].address, kAsked6);
    EXPECT_EQ(datagrams[0].data, data);
  }

  // A socket connected to a server of the redirect server's family is connected to that one.
  const EndpointId connected = driver_.CreateUdp(Browser()).id;
  EXPECT_EQ(driver_.ConnectUdp(connected, kAsked).connectedTo, kRedirect);
  driver_.ReceiveUdp(connected, kRedirect, answer);
  datagrams = NewDatagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(datagrams[0].address, kAsked);
  const EndpointId connected6 = driver_.CreateUdp(Browser()).id;
  EXPECT_EQ(driver_.ConnectUdp(connected6, kAsked6).connectedTo, kAsked6);

  // Closed sockets leave nothing behind.
  for (EndpointId id : {socket, connected, connected6}) driver_.CloseUdp(id);
  EXPECT_EQ(QueryDestinations.Get()->Count(), 0);
  EXPECT_EQ(SocketPrograms.Get()->Count(), 0);
}

TEST_F(DnsHandlersTest, WithoutRedirectionQueriesGoWhereTheyWereSent) {
  const Bytes unreadable = {0x12};
  const struct {
    const char* name;
    TDnsRedirect redirect;
    std::vector<Bytes> sent;  // reach the server asked; the rest of the three are withheld
  } cases[] = {
      {"no redirect address", {}, {Query("www.example.com"), Query("printer"), unreadable}},
      // Turned off by a redirect reload after it had an address: queries are still examined.
      {"redirection turned off", {.On = false, .Address = kRedirect}, {Query("www.example.com")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DnsRedirect.Set(c.redirect);
    const EndpointId socket = driver_.CreateUdp(Browser()).id;
    for (const Bytes& query : {Query("www.example.com"), Query("printer"), unreadable}) {
      driver_.SendUdp(socket, kAsked, query);
    }
    std::vector<Bytes> sent;
    for (const DatagramRecord& datagram : NewDatagrams()) {
      EXPECT_EQ(datagram.address, kAsked);
      sent.push_back(datagram.data);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(DnsHandlersTest, ABlockedAnswerFromTheRedirectServerSeemsToComeFromTheServerAsked) {
  UseAdBlocker();
  DnsRedirect.Set({.On = true, .Address = kRedirect});
  const EndpointId socket = driver_.CreateUdp(Browser()).id;
  driver_.SendUdp(socket, kAsked, Query("ads.example.com"));
  ASSERT_EQ(NewDatagrams().at(0).address, kRedirect);

  const Counts before = Counts::Now();
  driver_.ReceiveUdp(socket, kRedirect, Answer("ads.example.com", {A(kUSAddress)}));
  const std::vector<DatagramRecord> delivered = NewDatagrams();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].address, kAsked);
  ExpectBlockingAnswer(delivered[0].data, "ads.example.com");
  EXPECT_EQ(Counts::Now() - before, (Counts{1, 0, 1, 0}));

  // An answer on a socket whose query was not redirected keeps its source, blocked or not.
  const EndpointId socket6 = driver_.CreateUdp(Browser()).id;
  driver_.SendUdp(socket6, kAsked6, Query("ads.example.com"));
  NewDatagrams();
  driver_.ReceiveUdp(socket6, kAsked6, Answer("ads.example.com", {A(kUSAddress)}));
  const std::vector<DatagramRecord> delivered6 = NewDatagrams();
  ASSERT_EQ(delivered6.size(), 1u);
  EXPECT_EQ(delivered6[0].address, kAsked6);
  ExpectBlockingAnswer(delivered6[0].data, "ads.example.com");
}

TEST_F(DnsHandlersTest, AnAnswerThatCannotBeCheckedNeverReachesTheProgramWhileAnswersAreFiltered) {
  UseAdBlocker();
  const Bytes good = Answer("ads.example.com", {A(kUSAddress)});
  auto cut = [&good](size_t size) { return Bytes(good.begin(), good.begin() + size); };
  DnsMessage loop;
  loop.Header(kAnswerFlags, 1, 0).Pointer(kQuestionAt).Word(kA).Word(1);
  DnsMessage reservedBits;
  reservedBits.Header(kAnswerFlags, 1, 0).Byte(0x41).Bytes({'a', 0}).Word(kA).Word(1);
  const struct {
    const char* name;
    Bytes answer;
  } malformed[] = {
      {"empty", {}},
      {"shorter than a header", cut(11)},
      {"a question cut off", cut(20)},
      {"an address cut off", cut(good.size() - 2)},
      {"an announced record missing", cut(good.size() - 16)},
      {"a name pointing to itself", loop.bytes},
      {"a label of reserved kind", reservedBits.bytes},
  };
  for (const auto& m : malformed) {
    SCOPED_TRACE(m.name);
    const Counts before = Counts::Now();
    EXPECT_THAT(Ask("ads.example.com", m.answer), IsEmpty());
    EXPECT_EQ(Counts::Now() - before, (Counts{0, 0, 0, 0}));
    EXPECT_THAT(ConsoleLines(), Contains("Could not parse DNS buffer"));
    EXPECT_THAT(UserActivityLines(), IsEmpty());
    Separate();
  }

  // Answers the parser reads but for which no blocking answer can be made: the blocked answer
  // is held back instead of anything the library did not make.
  DnsMessage forward;  // the question's name lies after it, in the answer record
  forward.Header(kAnswerFlags, 1, 1).Pointer(kQuestionAt + 6).Word(kA).Word(1);
  forward.Name("ads.example.com").RecordHead(kA, 4).Bytes({93, 184, 216, 34});
  DnsMessage crowded;  // its blocking answer would not fit the room made for one
  crowded.Header(kAnswerFlags, 3000, 0);
  for (int i = 0; i < 3000; ++i) crowded.Name("ads.example.com").Word(kA).Word(1);
  for (const Bytes& answer : {forward.bytes, crowded.bytes}) {
    const Counts before = Counts::Now();
    EXPECT_THAT(Ask("ads.example.com", answer), IsEmpty());
    EXPECT_EQ(Counts::Now() - before, (Counts{1, 0, 1, 0}));
  }

  // With filtering off nothing is tested, and what cannot be read goes on as it came.
  StoreBool("BLKON", false);
  FilterServiceSettings.ReadSuspendState();
  ASSERT_FALSE(RecomputeFilterOn());
  const std::vector<DatagramRecord> delivered = Ask("ads.example.com", cut(20));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].data, cut(20));
}

// Answers on several sockets at once while the lists reload and the redirect server changes,
// as the 15-second pass may change it. Also run under ThreadSanitizer (tools/tsan).
TEST_F(DnsHandlersTest, ConcurrentAnswersAreDecidedWholeDuringReloadsAndRedirectChanges) {
  UseAdBlocker();
  const SocketAddress redirects[] = {kRedirect, Remote("192.0.2.54", 53)};
  DnsRedirect.Set({.On = true, .Address = redirects[0]});
  const Counts before = Counts::Now();

  constexpr int kThreads = 4, kRounds = 40;
  std::atomic<int> failures{0}, rounds{0}, finished{0};
  auto expect = [&failures](bool holds) {
    if (!holds) ++failures;
  };
  std::vector<std::thread> programs;
  for (int t = 0; t < kThreads; ++t) {
    programs.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Every other answer is for a blocked host.
        const std::string host = (round + t) % 2 == 0 ? "ads.example.com" : "www.example.com";
        const EndpointId socket = driver_.CreateUdp(Browser()).id;
        driver_.SendUdp(socket, kAsked, Query(host));
        std::optional<SocketAddress> server;
        std::vector<DatagramRecord> answers;
        for (const DatagramRecord& datagram : driver_.Datagrams()) {
          if (datagram.socket == socket) server = datagram.address;
        }
        expect(server == redirects[0] || server == redirects[1]);
        const Bytes answer = Answer(host, {A(kUSAddress)});
        driver_.ReceiveUdp(socket, server.value_or(kAsked), answer);
        for (const DatagramRecord& datagram : driver_.Datagrams()) {
          if (datagram.socket == socket && datagram.way == DatagramWay::kDelivered) {
            answers.push_back(datagram);
          }
        }
        expect(answers.size() == 1 && answers[0].address == kAsked);
        if (answers.size() == 1 && host == "www.example.com") expect(answers[0].data == answer);
        if (answers.size() == 1 && host == "ads.example.com") expect(answers[0].data != answer);
        driver_.CloseUdp(socket);
        ++rounds;
      }
      ++finished;
    });
  }
  for (int reload = 1; finished < kThreads; ++reload) {
    DnsRedirect.Set({.On = true, .Address = redirects[reload % 2]});
    const int roundsBefore = rounds;
    LoadFilterLists(SettingsInForce());
    // The answers waiting for the reload get their turn before the next one.
    while (rounds == roundsBefore && finished < kThreads) std::this_thread::yield();
  }
  for (std::thread& program : programs) program.join();

  EXPECT_EQ(failures, 0);
  const int answers = kThreads * kRounds;
  EXPECT_EQ(Counts::Now() - before, (Counts{answers / 2, 0, answers / 2, answers / 2}));
  EXPECT_EQ(QueryDestinations.Get()->Count(), 0);
  EXPECT_EQ(SocketPrograms.Get()->Count(), 0);
}

}  // namespace
}  // namespace morvane
