// The filter service's look-ups: one A query to the server given, answered by a responder of
// the test on its own loopback address.
#include "filtersvc/dns/ServiceLookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "filtersvc/dns/DnsResolver.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "platform/testing/DnsResponder.h"

namespace morvane {
namespace {

using platform::testing::DnsQuestion;
using platform::testing::DnsRecord;
using platform::testing::DnsResponder;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr uint16_t kA = DnsRecord::kTypeA;
// Nothing listens on this loopback network: a query there is refused at once.
constexpr const char* kNoServer = "127.52.0.1";

class ServiceLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the isolated network the test is skipped before any responder exists, since that
    // responder needs port 53.
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "DNS on port 53: tools/isolated";
    StartSettingsKey();
    InitFolders();
    // The responder is built after the settings key and folders are set up, so each test gets a
    // fresh one whose question log starts empty.
    server_.emplace();
  }

  platform::testing::TempRoot root_;
  std::optional<DnsResponder> server_;
};

TEST_F(ServiceLookupsTest, ResolveAddrFollowsOneAliasAndGivesEmptyOnErrors) {
  server_->Set("site.test", {DnsRecord::A("192.0.2.10")});
  server_->Set("alias.test", {DnsRecord::Cname("site.test")});
  server_->Set("chain.test", {DnsRecord::Cname("site.test"), DnsRecord::A("192.0.2.10")});
  server_->Set("twice.test", {DnsRecord::Cname("alias.test")});
  server_->Set("empty.test", {});

  struct Case {
    const char* host;
    const char* expected;
    // The questions this host alone adds to the responder's log, in the order asked.
    std::vector<DnsQuestion> questions;
  };
  const Case cases[] = {
      {"site.test", "192.0.2.10", {{"site.test", kA}}},
      {"SITE.test", "192.0.2.10", {{"SITE.test", kA}}},
      {"alias.test", "192.0.2.10", {{"alias.test", kA}, {"site.test", kA}}},
      {"chain.test", "192.0.2.10", {{"chain.test", kA}, {"site.test", kA}}},
      // The second answer is taken as it is, alias or not.
      {"twice.test", "site.test", {{"twice.test", kA}, {"alias.test", kA}}},
      {"missing.test", "", {{"missing.test", kA}}},
      {"empty.test", "", {{"empty.test", kA}}},
  };
  // Counts the questions already seen, so each case compares only the new tail of the log. For
  // example, after the first two cases asked is 2, and alias.test must add exactly questions[2]
  // and questions[3].
  size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ResolveAddr(server_->Address(), c.host), c.expected);
    std::vector<DnsQuestion> questions = server_->Questions();
    // Guards begin() + asked from running past the end if the log ever shrank.
    ASSERT_GE(questions.size(), asked);
    EXPECT_EQ(std::vector<DnsQuestion>(questions.begin() + asked, questions.end()), c.questions);
    asked = questions.size();
  }

  // An empty text, a bare name, an address with a port and the refused loopback address each give
  // an empty result.
  for (const char* server : {"", "dns.test", "127.0.0.1:53", kNoServer}) {
    SCOPED_TRACE(server);
    EXPECT_EQ(ResolveAddr(server, "site.test"), "");
  }
  // An unchanged count shows that none of those server texts reached the responder.
  EXPECT_EQ(server_->Questions().size(), asked) << "no other server was asked";
}

TEST_F(ServiceLookupsTest, ASilentServerIsGivenUpAfterTheWaitTime) {
  server_->Set("site.test", {DnsRecord::A("192.0.2.10")});
  server_->SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FirstAnswerText(server_->Address(), "site.test"), EDnsResolverError);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Allows 100 ms below the wait time for clock rounding.
  EXPECT_GE(waited, kDnsWaitTime - 100ms);
  // One try only, as the questions show; the time's bound is loose, for a busy machine.
  EXPECT_LT(waited, kDnsWaitTime + 10s);
  EXPECT_THAT(server_->Questions(), ElementsAre(DnsQuestion{"site.test", kA}));
}

TEST_F(ServiceLookupsTest, RedirectCheckNeedsAnAnswerForTheTestHost) {
  // The responder has no record for the test host yet, so it is asked but gives no address and the
  // check fails.
  EXPECT_FALSE(CheckDNSRedirect(server_->Address()));
  server_->Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
  EXPECT_TRUE(CheckDNSRedirect(server_->Address()));
  EXPECT_FALSE(CheckDNSRedirect(kNoServer));
  // Two questions only: the call to kNoServer never reaches this responder.
  EXPECT_THAT(server_->Questions(),
              ElementsAre(DnsQuestion{RedirectTestHost, kA}, DnsQuestion{RedirectTestHost, kA}));

  // Each failed check leaves one debug line, and the passing check leaves none.
  std::vector<std::string> lines = testing::DebugLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("Could not resolve test domain on RedirDNS check using " +
                                   server_->Address() + ": "));
  // Something must follow ": ", the text of the lookup error.
  EXPECT_GT(lines[0].size(), lines[0].find(": ") + 2) << "names the error";
  EXPECT_THAT(lines[1], StartsWith(std::string("Could not resolve test domain on RedirDNS check "
                                               "using ") +
                                   kNoServer + ": "));
}

TEST_F(ServiceLookupsTest, BlockAndReportHostsAreTheStoredNames) {
  // GetBlockIP follows the stored name's alias to block.test and returns that name's address.
  BlockHost.Set("pages.test");
  server_->Set("pages.test", {DnsRecord::Cname("block.test")});
  server_->Set("block.test", {DnsRecord::A("192.0.2.7")});
  EXPECT_EQ(GetBlockIP(server_->Address()), "192.0.2.7");

  // The report server's name gets no second look-up.
  EXPECT_EQ(ReportServerName(), kReportServerHost);
  // The stored report host is the name looked up, and its alias text comes back as is, although
  // collector.test has no record.
  testing::StoreBase64("FHost", "reports.test");
  server_->Set("reports.test", {DnsRecord::Cname("collector.test")});
  EXPECT_EQ(GetFlagServer(server_->Address()), "collector.test");
  // A successful lookup writes no debug line.
  EXPECT_TRUE(testing::DebugLines().empty());

  testing::StoreBase64("FHost", "gone.test");
  // A name with no records gives an empty result and exactly one debug line naming the server.
  EXPECT_EQ(GetFlagServer(server_->Address()), "");
  std::vector<std::string> lines = testing::DebugLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              StartsWith("Could not resolve report server using " + server_->Address() + ": "));
}

}  // namespace
}  // namespace morvane
