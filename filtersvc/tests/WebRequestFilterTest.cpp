// Web requests end to end: through the simulated driver and the protocol library to the request
// filter, by alice's settings file and real list files, with the activity lines, reports and
// console lines received on loopback and the bytes that went on or came back.
#include "filtersvc/web/WebRequestFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "filtersvc/lists/FilterText.h"
#include "filtersvc/tests/WebFilterMachine.h"

namespace morvane {
namespace {
using testing::ChangeSettings;
using testing::SettingsInForce;

using talvolib::ObjectContent;
using talvolib::TcpRecord;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WebRequestFilterTest : public testing::WebFilterMachine {
 protected:
  static ObjectContent Post(const std::string& host, const std::string& target,
                            std::optional<std::string> body,
                            const std::string& type = "application/x-www-form-urlencoded") {
    std::string fields = "Host: " + host + "\r\n";
    if (!type.empty()) fields += "Content-Type: " + type + "\r\n";
    return Request("POST " + target + " HTTP/1.1", fields, std::move(body));
  }

  // A GET as it goes on once tagged: the token first, then the tagged User-Agent.
  static std::string TaggedGet(const std::string& host, const std::string& target,
                               const std::string& userAgent, const std::string& token) {
    return "GET " + target + " HTTP/1.1\r\nX-Morvane-QVVT-Token: " + token +
           "\r\nUser-Agent: " + userAgent + "\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
  }
  // The request was blocked for the adult list under the address, or with blocking off went on
  // with an alert naming the address's host.
  void ExpectAdultsOnlyHit(const TcpRecord& connection, const std::string& address) {
    if (blocking_) {
      EXPECT_THAT(connection.sent, IsEmpty());
      EXPECT_THAT(connection.received, ElementsAre(BlockPageBytes(address)));
      EXPECT_THAT(ActivityLines(), ElementsAre("BLOCK (Adults Only): " + address));
    } else {
      EXPECT_EQ(connection.sent.size(), 1u);
      EXPECT_THAT(
          ActivityLines(),
          ElementsAre("ALERT (Adults Only): " + address.substr(0, address.find('/')) + " "));
    }
  }
  std::string Token() const { return "QVVT/M0X7QA-HTP(" + SettingsInForce().LanguageTag + ")"; }
  static std::string QVAgent() { return "Mozilla/5.0+TALVO-QV20.10.5/M0X7QA"; }
};

TEST_F(WebRequestFilterTest, SearchesAreRewrittenThenTaggedAndJudgedLikeEveryRequest) {
  struct Case {
    const char* host;
    const char* line;
    const char* sent;      // the line as it goes on; null: blocked
    const char* activity;  // null: nothing logged
  };
  const Case cases[] = {
      // Entries in sorted order: "/search?=..." before "sex+toys=...".
      {"www.google.com", "GET /search?q=sex+toys HTTP/1.1",
       "GET /search?safe=active&q=sex+toys HTTP/1.1", nullptr},
      {"www.example.org", "GET /find?q=sex+toys&x=1 HTTP/1.1",
       "GET /find?q=cute+kittens&x=1 HTTP/1.1", nullptr},
      {"www.example.org", "get /find?Q=sex%20toys HTTP/1.1", "get /find?Q=cute%20kittens HTTP/1.1",
       nullptr},
      // The first entry is held only in capitals, or only through its "?": the walk ends there.
      {"www.example.org", "GET /SEARCH?q=sex+toys HTTP/1.1", "GET /SEARCH?q=sex+toys HTTP/1.1",
       nullptr},
      {"www.example.org", "GET /search/x?q=sex+toys HTTP/1.1",
       "GET /search/x?q=sex+toys HTTP/1.1", nullptr},
      // A search form is no way past the lists: the rewritten request is judged.
      {"adultsite.example", "GET /search?q=x HTTP/1.1", nullptr,
       "BLOCK (Adults Only): adultsite.example/search?safe=active&q=x"},
      {"adultsite.example", "GET /?q=1 HTTP/1.1", nullptr, "BLOCK (Adults Only): adultsite.example/?q=1"},
      {"goodkids.example", "GET /?q=1 HTTP/1.1", "GET /?q=1 HTTP/1.1",
       "Whitelist: goodkids.example/?q=1"},
      {"www.example.org", "GET /adult/?q=1 HTTP/1.1", nullptr,
       "BLOCK: www.example.org/adult/?q=1 (Adults Only)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string fields = std::string("Host: ") + c.host + "\r\nUser-Agent: Mozilla/5.0\r\n";
    TcpRecord connection = SendRequest(Request(c.line, fields));
    if (c.sent) {
      EXPECT_THAT(connection.sent,
                  ElementsAre(std::string(c.sent) + "\r\nX-Morvane-QVVT-Token: " + Token() +
                              "\r\nUser-Agent: " + QVAgent() + "\r\nHost: " + c.host +
                              "\r\n\r\n"));
      EXPECT_THAT(connection.received, IsEmpty());
    } else {
      EXPECT_THAT(connection.sent, IsEmpty());
      EXPECT_THAT(connection.received, ::testing::SizeIs(1));
    }
    std::vector<std::string> expected;
    if (c.activity) expected.push_back(c.activity);
    EXPECT_EQ(ActivityLines(), expected);
  }

  // A search that is no GET is not rewritten, and tested like any other request.
  TcpRecord post = SendRequest(Post("adultsite.example", "/search?q=x", "a=1"));
  EXPECT_THAT(post.sent, IsEmpty());
  EXPECT_THAT(ActivityLines(), ElementsAre("BLOCK (Adults Only): adultsite.example/search?q=x"));
}

TEST_F(WebRequestFilterTest, EveryOtherRequestCarriesTheProductTagAndTheToken) {
  ASSERT_EQ(SettingsInForce().SettingsToken, "10132");  // "101", strictness 3, two settings files
  struct Case {
    bool adBlocker;
    bool parental;
    const char* settingsToken;  // null: as alice's settings made it
    std::string userAgent;
    std::string token;
  };
  const Case cases[] = {
      {false, true, nullptr, QVAgent(), Token()},
      {true, false, nullptr, "Mozilla/5.0+TALVO-QX/M0X7QA", Token()},
      {true, true, nullptr, "Mozilla/5.0+TALVO-QX/M0X7QA", Token()},
      {false, false, nullptr, "Mozilla/5.0", Token()},
      // The token before any settings were loaded.
      {false, true, "55555", QVAgent(), "QVVT/M0X7QA-16V7(---)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userAgent + " " + c.token);
    QXPresent = c.adBlocker;
    QVPresent = c.parental;
    if (c.settingsToken) {
      ChangeSettings([&](TFilterSettings& s) { s.SettingsToken = c.settingsToken; });
      ChangeSettings([&](TFilterSettings& s) { s.LanguageTag = "---"; });
    }
    TcpRecord connection = SendRequest(Get("www.example.org", "/news/today.html"));
    EXPECT_THAT(connection.sent, ElementsAre(TaggedGet("www.example.org", "/news/today.html",
                                                       c.userAgent, c.token)));
  }
  Reload();
  QXPresent = false;
  QVPresent = true;

  // One User-Agent field goes on, the first one's value tagged; a request without one gets
  // the tag alone.
  TcpRecord twice = SendRequest(
      Request("GET / HTTP/1.1",
              "User-Agent: First/1\r\nHost: www.example.org\r\nUser-Agent: Second/2\r\n"));
  EXPECT_THAT(twice.sent, ElementsAre("GET / HTTP/1.1\r\nX-Morvane-QVVT-Token: " + Token() +
                                      "\r\nUser-Agent: First/1+TALVO-QV20.10.5/M0X7QA\r\n"
                                      "Host: www.example.org\r\n\r\n"));
  TcpRecord none = SendRequest(Request("GET / HTTP/1.1", "Host: www.example.org\r\n"));
  EXPECT_THAT(none.sent, ElementsAre("GET / HTTP/1.1\r\nX-Morvane-QVVT-Token: " + Token() +
                                     "\r\nUser-Agent: +TALVO-QV20.10.5/M0X7QA\r\n"
                                     "Host: www.example.org\r\n\r\n"));
  EXPECT_THAT(ActivityLines(), IsEmpty());
}

TEST_F(WebRequestFilterTest, LocalAndDotlessAddressesAreTaggedButNeverTested) {
  // With only allowed sites open every tested request would be blocked.
  ChangeSettings([&](TFilterSettings& s) { s.AllowGoodOnly = true; });
  for (const char* host : {"127.0.0.1", "10.0.0.8", "10.adultsite.example", "192.168.1.20",
                           "intranet", "localhost:8080"}) {
    SCOPED_TRACE(host);
    TcpRecord connection = SendRequest(Get(host, "/adult/hotbabes"));
    EXPECT_THAT(connection.sent,
                ElementsAre(TaggedGet(host, "/adult/hotbabes", QVAgent(), Token())));
  }
  EXPECT_THAT(ActivityLines(), IsEmpty());
  EXPECT_EQ(AllowedCount + BlockedCount, 0);

  TcpRecord other = SendRequest(Get("172.16.0.1", "/"));
  EXPECT_THAT(other.sent, IsEmpty());
  EXPECT_THAT(ActivityLines(), ElementsAre("BLOCK: 172.16.0.1/ (Not on allowable sites list)"));
}

TEST_F(WebRequestFilterTest, DecisionsAreLoggedCountedAndBlockedOnesAnswered) {
  struct Case {
    const char* host;
    const char* target;
    const char* line;     // null: nothing logged
    const char* matches;  // the console line of a pattern block
    bool blocked;
  };
  const Case cases[] = {
      {"goodkids.example", "/adult/", "Whitelist: goodkids.example/adult/", nullptr, false},
      {"www.school.example", "/page", "Whitelist: www.school.example/page", nullptr, false},
      {"friendly-games.example", "/", "Whitelist: friendly-games.example/", nullptr, false},
      {"adultsite.example", "/index.html", "BLOCK (Adults Only): adultsite.example/index.html",
       nullptr, true},
      {"www.HotBabes.example", "/", "BLOCK (Adults Only): www.hotbabes.example/", "[hotbabes]",
       true},
      {"pics.example.xxx", "/a", "BLOCK (Adults Only): pics.example.xxx/a", nullptr, true},
      {"hidemyway.example", "/", "BLOCK (Security Circumvention): hidemyway.example/", nullptr,
       true},
      {"www.example.org", "/adult/video", "BLOCK: www.example.org/adult/video (Adults Only)",
       "[/adult/]", true},
      // "+" is taken out before the address patterns.
      {"www.example.org", "/ad+ult/x", "BLOCK: www.example.org/adult/x (Adults Only)", "[/adult/]",
       true},
      {"www.example.org", "/news/today.html", nullptr, nullptr, false},
  };
  int allowed = 0;
  int blocked = 0;
  for (const Case& c : cases) {
    std::string address = std::string(c.host) + c.target;
    for (char& ch : address) ch = FoldCase(ch);
    SCOPED_TRACE(address);
    TcpRecord connection = SendRequest(Get(c.host, c.target));
    if (c.blocked) {
      ++blocked;
      std::string referer = address;
      std::erase(referer, '+');
      EXPECT_THAT(connection.sent, IsEmpty());
      EXPECT_THAT(connection.received, ElementsAre(BlockPageBytes(referer)));
    } else {
      if (c.line) ++allowed;
      EXPECT_THAT(connection.sent, ElementsAre(TaggedGet(c.host, c.target, QVAgent(), Token())));
      EXPECT_THAT(connection.received, IsEmpty());
    }
    std::vector<std::string> expected;
    if (c.line) expected.push_back(c.line);
    EXPECT_EQ(ActivityLines(), expected);
    std::vector<std::string> console = ConsoleLines();
    EXPECT_THAT(console, Contains("Checking: " + address));
    if (c.matches) {
      EXPECT_THAT(console, Contains(c.matches));
    }
    EXPECT_EQ(AllowedCount, allowed);
    EXPECT_EQ(BlockedCount, blocked);
  }
}

// However the request names a blocked host, the host that will serve it is the one judged, and
// the lines and the block page show it written one way.
TEST_F(WebRequestFilterTest, ABlockedHostIsFoundHoweverTheRequestWritesIt) {
  WriteList(FiltDir.Get() + "QVAdult.dat",
            std::string(testing::kAdultList) + "M ::ffff:203.0.113.9\r\n");
  Reload();
  struct Case {
    const char *line, *host;
    const char* address;  // the blocked address; its host alone in an alert
  };
  const Case cases[] = {
      {"GET http://adultsite.example/p HTTP/1.1", "goodkids.example", "adultsite.example/p"},
      {"GET HTTP://AdultSite.Example/P HTTP/1.1", "goodkids.example", "adultsite.example/p"},
      {"GET http://goodkids.example@adultsite.example/ HTTP/1.1", "goodkids.example",
       "adultsite.example/"},
      {"GET https://adultsite.example HTTP/1.1", "", "adultsite.example/"},
      {"GET /p HTTP/1.1", "adultsite.example.", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "adultsite.example..", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "adultsite.example:80", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "ADULTSITE.Example", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "[::ffff:203.0.113.9]:80", "::ffff:203.0.113.9/p"},
      {"CONNECT adultsite.example:443 HTTP/1.1", "goodkids.example", "adultsite.example"},
      {"OPTIONS * HTTP/1.1", "adultsite.example", "adultsite.example/*"},
  };
  for (bool blocking : {true, false}) {
    blocking_ = blocking;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + " | " + c.host);
      ForgetLastTexts();  // the same line again for the same host
      TcpRecord connection = SendRequest(Request(c.line, "Host: " + std::string(c.host) + "\r\n"));
      const std::string address = c.address;
      ExpectAdultsOnlyHit(connection, address);
      EXPECT_THAT(ConsoleLines(), Contains("Checking: " + address));
    }
  }

  // Userinfo naming a blocked host does not block the allowed host that serves the request.
  TcpRecord allowed = SendRequest(Request("GET http://adultsite.example@goodkids.example/ HTTP/1.1",
                                          "Host: goodkids.example\r\n"));
  EXPECT_EQ(allowed.sent.size(), 1u);
  EXPECT_THAT(ActivityLines(), ElementsAre("Whitelist: goodkids.example/"));
}

// A server may serve any host a request names: the Host field beside a target that names
// another, or the TLS server name the connection was verified by. The request is blocked when
// any of them is, and logged under that one, even beside an allowed or untested host; the
// same host written another way is one host.
TEST_F(WebRequestFilterTest, EveryHostARequestNamesIsJudged) {
  struct Case {
    const char *line, *host, *serverName;
    const char* blocked;  // the blocked address; null: the request goes on
  };
  const Case cases[] = {
      {"GET http://goodkids.example/p HTTP/1.1", "adultsite.example", "", "adultsite.example/p"},
      {"GET http://www.example.org/p HTTP/1.1", "AdultSite.Example.:80", "", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "goodkids.example", "adultsite.example", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "www.example.org", "adultsite.example", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "10.1.2.3", "adultsite.example", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "nothere", "adultsite.example", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "adultsite.example", "goodkids.example", "adultsite.example/p"},
      {"GET /p HTTP/1.1", "www.example.org", "www.example.org", nullptr},
      {"GET /p HTTP/1.1", "www.example.org", "goodkids.example", nullptr},
      {"GET http://www.example.org/p HTTP/1.1", "WWW.example.org:8080", "", nullptr},
  };
  for (bool blocking : {true, false}) {
    blocking_ = blocking;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + " | " + c.host + " | " + c.serverName);
      ForgetLastTexts();
      talvolib::ObjectContent request = Request(c.line, "Host: " + std::string(c.host) + "\r\n");
      request.serverName = c.serverName;
      TcpRecord connection = SendRequest(request);
      if (!c.blocked) {
        EXPECT_EQ(connection.sent.size(), 1u);
        EXPECT_THAT(connection.received, IsEmpty());
        continue;
      }
      ExpectAdultsOnlyHit(connection, c.blocked);
    }
  }
}

TEST_F(WebRequestFilterTest, WithoutBlockingAHitIsAnAlertAndTheRequestGoesOn) {
  blocking_ = false;
  TcpRecord domain = SendRequest(Get("adultsite.example", "/index.html"));
  TcpRecord pattern = SendRequest(Get("www.example.org", "/adult/video"));
  EXPECT_THAT(domain.sent,
              ElementsAre(TaggedGet("adultsite.example", "/index.html", QVAgent(), Token())));
  EXPECT_THAT(pattern.received, IsEmpty());
  // The host alone, with a blank after it.
  EXPECT_THAT(ActivityLines(), ElementsAre("ALERT (Adults Only): adultsite.example ",
                                           "ALERT: www.example.org/adult/video (Adults Only)"));
  EXPECT_EQ(AllowedCount, 2);
  EXPECT_EQ(BlockedCount, 0);
}

TEST_F(WebRequestFilterTest, WithOnlyAllowedSitesTheRestIsBlockedToThisMachine) {
  WriteList(CfgDir.Get() + "alice.cfg",
            std::string(testing::kAliceSettings) + "ALLOWGOODONLY=1\r\n");
  Reload();
  ASSERT_TRUE(SettingsInForce().AllowGoodOnly);
  ChangeSettings([&](TFilterSettings& s) { s.SafeSiteRedirect = true; });

  TcpRecord allowed = SendRequest(Get("goodkids.example", "/"));
  TcpRecord other = SendRequest(Get("www.example.org", "/news"));
  TcpRecord listed = SendRequest(Get("adultsite.example", "/"));
  EXPECT_THAT(allowed.received, IsEmpty());
  EXPECT_THAT(other.received, ElementsAre(BlockPageBytes("www.example.org/news", "127.0.0.1")));
  EXPECT_THAT(listed.received, ElementsAre(BlockPageBytes("adultsite.example/", "127.0.0.1")));
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Whitelist: goodkids.example/",
                          "BLOCK: www.example.org/news (Not on allowable sites list)",
                          "BLOCK (Adults Only): adultsite.example/"));
  EXPECT_EQ(BlockedCount, 2);
}

TEST_F(WebRequestFilterTest, WordsInTheAddressAreReportedBeforeTheDecision) {
  const std::string longTarget = "/naughty/" + std::string(40, 'a');
  SendRequest(Get("www.example.org", "/naughty-pics"));
  SendRequest(Get("www.example.org", longTarget));
  SendRequest(Get("goodkids.example", "/naughty"));
  EXPECT_THAT(Reports(),
              ElementsAre("X-URI: www.example.org/naughty-pics (naughty)",
                          "X-URI, www.example.org/naughty-pics (naughty)",
                          "X-URI www.example.org/naughty/aaaaaaaaaaaaaaaaaaaaaaaaaa... (naughty)",
                          "X-URI, www.example.org" + longTarget + " (naughty)",
                          "X-URI: goodkids.example/naughty (naughty)",
                          "X-URI, goodkids.example/naughty (naughty)"));
  EXPECT_THAT(ConsoleLines(), Contains("X-URI: www.example.org/naughty-pics (naughty)"));
  // An allowed site stays allowed.
  EXPECT_THAT(ActivityLines(), ElementsAre("Whitelist: goodkids.example/naughty"));
}

TEST_F(WebRequestFilterTest, PostsToSocialNetworksAreLoggedDecoded) {
  struct Case {
    ObjectContent request;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {Post("twitter.com", "/statuses/update.json", "status=Hello%20world+again%21&source=web"),
       "Twitter post: Hello world again!"},
      {Post("www.facebook.com", "/ajax/updatestatus.php", "status=Off+to+school&x=1"),
       "Facebook msg post: Off to school"},
      {Post("www.facebook.com", "/ajax/ufi/add_comment.php",
            "status=&add_comment_text=nice+pic&fb_dtsg=1"),
       "Facebook msg post: nice pic"},
      {Post("twitter.com", "/statuses/update.json", "status=no closing ampersand"), nullptr},
      {Post("twitter.com", "/statuses/update.json", "status=untyped&", ""), nullptr},
      {Request("PUT /statuses/update.json HTTP/1.1",
               "Host: twitter.com\r\nContent-Type: text/plain\r\n", "status=put&"),
       nullptr},
      {Post("twitter.com", "/statuses/update.json", std::nullopt), nullptr},
      {Post("www.example.org", "/statuses/update.json", "status=elsewhere&"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.streams[0] + " " +
                 (c.request.streams.size() > 2 ? c.request.streams[2] : "(no body)"));
    TcpRecord connection = SendRequest(c.request);
    EXPECT_EQ(connection.sent.size(), 1u);
    std::vector<std::string> expected;
    if (c.line) expected.push_back(c.line);
    EXPECT_EQ(ActivityLines(), expected);
  }
  EXPECT_EQ(AllowedCount + BlockedCount, 0);
}

TEST_F(WebRequestFilterTest, PostedWordsAreReportedByTheBlockingFlag) {
  const std::string body = "status=such+a+badword+here&";
  SendRequest(Post("twitter.com", "/statuses/update.json", body));
  blocking_ = false;
  SendRequest(Post("twitter.com", "/statuses/update.json", "status=naughty&"));
  EXPECT_THAT(Reports(),
              ElementsAre("X-CONTENT twitter.com/statuses/update.jsonstatus=such+a+badw... "
                          "(badword)",
                          "X-SPCL: twitter.com/statuses/update.jsonstatus=naughty& (naughty)"));
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Twitter post: such a badword here", "Twitter post: naughty"));
}

TEST_F(WebRequestFilterTest, NoRequestTextBreaksALogLineOrTheBlockPageHeader) {
  SendRequest(Post("twitter.com", "/statuses/update.json",
                   "status=hi%0D%0A09:00:00+-+BLOCK+(Adults+Only):+forged&x"));
  TcpRecord blocked =
      SendRequest(Post("twitter.com", "/adult/", "a\r\nSet-Cookie: x=1\r\n", "text/plain"));
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Twitter post: hi  09:00:00 - BLOCK (Adults Only): forged",
                          "BLOCK: twitter.com/adult/a  Set-Cookie: x=1   (Adults Only)"));
  EXPECT_THAT(blocked.received,
              ElementsAre(BlockPageBytes("twitter.com/adult/a  Set-Cookie: x=1  ")));
}

TEST_F(WebRequestFilterTest, APartialRequestThatIsBlockedIsAnsweredThere) {
  const talvolib::EndpointId id = Open();
  const talvolib::ObjectOutcome outcome =
      driver_.DeliverPartialObject(id, Get("adultsite.example", "/p"));
  EXPECT_EQ(outcome.part, talvolibp::PartResult::kAnswered);
  TcpRecord connection = driver_.Tcp(id);
  EXPECT_THAT(connection.sent, IsEmpty());
  EXPECT_THAT(connection.received, ElementsAre(BlockPageBytes("adultsite.example/p")));
  EXPECT_THAT(ActivityLines(), ElementsAre("BLOCK (Adults Only): adultsite.example/p"));
  EXPECT_EQ(BlockedCount, 1);
}

TEST_F(WebRequestFilterTest, ConnectionsFilteredAtOnceAreEachDecidedAndCounted) {
  constexpr int kThreads = 6;
  constexpr int kEach = 30;  // a third blocked requests, a third allowed ones, a third pages
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string target = "/" + std::to_string(t) + "-" + std::to_string(i);
        switch (i % 3) {
          case 0:
            EXPECT_EQ(SendRequest(Get("adultsite.example", target)).received.size(), 1u);
            break;
          case 1:
            EXPECT_EQ(SendRequest(Get("goodkids.example", target)).sent.size(), 1u);
            break;
          default:
            EXPECT_THAT(
                FetchPage("www.example.org", target, "<body>forbidden secret</body>").received,
                ElementsAre(BlockPageBytes("www.example.org")));
            break;
        }
      }
    });
  }
  // The lists are read again meanwhile, as the service's timer may.
  for (int i = 0; i < 3; ++i) LoadFilters(false);
  for (std::thread& thread : threads) thread.join();

  const int third = kThreads * kEach / 3;
  EXPECT_EQ(BlockedCount, 2 * third);
  EXPECT_EQ(AllowedCount, third);
  std::vector<std::string> lines = ActivityLines();
  auto count = [&](const char* prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  };
  EXPECT_EQ(count("BLOCK (Adults Only): adultsite.example/"), third);
  EXPECT_EQ(count("Whitelist: goodkids.example/"), third);
  // Page blocks repeat their line: the channel sends a line once while it stays the last.
  EXPECT_GE(count("BLOCK (forbidden secret): User"), 1);
}

}  // namespace
}  // namespace morvane
