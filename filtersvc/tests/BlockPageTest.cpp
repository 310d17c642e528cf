// The block page: its bytes, where it sends the browser, and that it stands in place of the
// blocked request or page on the connection.
#include "filtersvc/web/BlockPage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/tests/WebFilterMachine.h"

namespace morvane {
namespace {
using testing::ChangeSettings;

using talvolib::TcpRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixture supplies the simulated web-filter machine: SendRequest, FetchPage, Open and driver_.
class BlockPageTest : public testing::WebFilterMachine {};

TEST_F(BlockPageTest, ABlockedRequestIsDroppedAndThePageAnswersInItsPlace) {
  TcpRecord connection = SendRequest(Get("adultsite.example", "/index.html"));
  // The blocked request never reaches the server.
  EXPECT_THAT(connection.sent, IsEmpty());
  // Lines of the page broken by LF CR; the length counts every byte of the page.
  EXPECT_THAT(connection.received,
              ElementsAre("HTTP/1.1 200 OK\r\n"
                          "Content-Type: text/html\r\n"
                          "Content-Length: 95\r\n"
                          "Referer: adultsite.example/index.html\r\n"
                          "Connection: close\r\n"
                          "\r\n"
                          "<html>\n\r<head>\n\r<meta HTTP-EQUIV=\"REFRESH\" "
                          "content=\"0; url=http://127.0.0.2\">\n\r</head>\n\r</html>"));
}

TEST_F(BlockPageTest, ABlockedPageIsDroppedAndThePageNamesItsHost) {
  TcpRecord connection =
      FetchPage("www.example.org", "/story.html", "<html><body>the forbidden secret</body></html>");
  // Here the page, not the request, is judged. The request was already forwarded, and the block
  // page replaces the response, built for the page's host.
  EXPECT_EQ(connection.sent.size(), 1u);  // the request went on
  EXPECT_THAT(connection.received, ElementsAre(BlockPageBytes("www.example.org")));
}

TEST_F(BlockPageTest, TheRefreshTargetFollowsTheSettingsInForce) {
  struct Case {
    bool allowGoodOnly;
    bool safeSiteRedirect;
    const char* blockHost;
    const char* target;
    int length;
  };
  const Case cases[] = {
      {true, true, "127.0.0.2", "127.0.0.1", 95},
      {false, true, "127.0.0.2", "safe.kelderan.example", 107},
      {false, false, "127.0.0.2", "127.0.0.2", 95},
      {false, false, "", "", 86},  // the scheme alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Both settings and BlockHost are changed before the request, so the page is built from what
    // is in force when the block happens.
    ChangeSettings([&](TFilterSettings& s) { s.AllowGoodOnly = c.allowGoodOnly; });
    ChangeSettings([&](TFilterSettings& s) { s.SafeSiteRedirect = c.safeSiteRedirect; });
    BlockHost.Set(c.blockHost);
    TcpRecord connection = SendRequest(Get("adultsite.example", "/"));
    const std::string page = std::string("<html>\n\r<head>\n\r<meta HTTP-EQUIV=\"REFRESH\" ") +
                             "content=\"0; url=http://" + c.target + "\">\n\r</head>\n\r</html>";
    // Checks the table's length against the page built here, so a wrong number in a case fails on
    // this line and not as a confusing mismatch below.
    EXPECT_EQ(page.size(), static_cast<size_t>(c.length));
    EXPECT_THAT(connection.received,
                ElementsAre("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(c.length) +
                            "\r\nReferer: adultsite.example/\r\nConnection: close\r\n\r\n" + page));
  }
}

TEST_F(BlockPageTest, NothingIsPostedOnAConnectionThatIsGone) {
  const talvolib::EndpointId id = Open();
  driver_.CloseTcp(id);
  // For an endpoint already closed, SendBlockPage returns false and nothing is written to it.
  EXPECT_FALSE(SendBlockPage("adultsite.example/", id));
  EXPECT_THAT(driver_.Tcp(id).received, IsEmpty());
}

}  // namespace
}  // namespace morvane
