#include "foundation/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/testing/HttpFileServer.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using platform::testing::HttpFileServer;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::Clock::Reset(); }

  std::string Url(const std::string& name) const { return "http://" + server_.Host() + "/" + name; }

  HttpFileServer server_;
};

// The service's client: the body of a 200 answer, an error naming what went wrong otherwise.
TEST_F(HttpClientTest, GetYieldsTheBodyOrAnErrorWithinItsBounds) {
  server_.Put("list.dat", "entries");
  server_.Put("big.dat", std::string(2000, 'x'));
  server_.Put("half.dat", std::string(1000, 'x'));
  server_.Fail("half.dat", HttpFileServer::Fault::kCutShort);
  server_.Put("gone.dat", "x");
  server_.Fail("gone.dat", HttpFileServer::Fault::kNotFound);
  HttpClientOptions options;
  options.UserAgent = "Tester 1.0";
  options.MaxBodySize = 1000;
  const std::unique_ptr<HttpClient> client = MakeCurlHttpClient(options);
  const struct {
    const char* name;
    std::optional<std::string> body;  // empty: an error holding `error`
    const char* error;
  } cases[] = {
      {"list.dat", "entries", ""},
      {"big.dat", std::nullopt, "longer than 1000 bytes"},
      {"half.dat", std::nullopt, ""},
      {"gone.dat", std::nullopt, "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.body) {
      EXPECT_EQ(client->Get(Url(c.name)), *c.body);
      continue;
    }
    try {
      client->Get(Url(c.name));
      ADD_FAILURE() << "no error";
    } catch (const EHttpError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
  ASSERT_FALSE(server_.Requests().empty());
  EXPECT_EQ(server_.Requests().front().userAgent, "Tester 1.0");
  EXPECT_THROW(client->Get("https://" + server_.Host() + "/list.dat"), EHttpError)
      << "a service's client speaks plain http only";
}

// The process's resident memory at its peak since the last reset, in bytes.
uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A body over the limit is refused however the server sends it, and no more is received or
// held than the limit: a declared length over it before the body, a body in chunks at it.
TEST_F(HttpClientTest, ABodyOverTheLimitIsRefusedWithinIt) {
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  // What the sockets between the two ends take in before the client stops reading.
  constexpr uint64_t kInFlight = uint64_t{16} << 20;
  server_.PutGenerated("declared.dat", 4 * kLimit, true);
  server_.PutGenerated("chunked.dat", 4 * kLimit, false);
  HttpClientOptions options;
  options.MaxBodySize = kLimit;
  const std::unique_ptr<HttpClient> client = MakeCurlHttpClient(options);
  const struct {
    const char* name;
    uint64_t mostSent;
  } cases[] = {{"declared.dat", kInFlight}, {"chunked.dat", kLimit + kInFlight}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t sentBefore = server_.GeneratedBytesSent();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const uint64_t before = PeakResidentBytes();
    try {
      client->Get(Url(c.name));
      ADD_FAILURE() << "no error";
    } catch (const EHttpError& error) {
      EXPECT_THAT(error.what(), HasSubstr("longer than 67108864 bytes"));
    }
    EXPECT_LE(server_.GeneratedBytesSent() - sentBefore, c.mostSent);
#ifndef __SANITIZE_ADDRESS__  // whose allocator holds freed memory back
    EXPECT_LE(PeakResidentBytes() - before, kLimit + kInFlight);
#endif
  }
}

// A server that trickles forever is ended by the time limit on the settable clock.
TEST_F(HttpClientTest, ATrickleEndsAtTheTimeLimit) {
  server_.Put("slow.dat", std::string(1000, 'x'));
  server_.Fail("slow.dat", HttpFileServer::Fault::kTrickle);
  HttpClientOptions options;
  options.TimeLimit = 600s;
  const std::unique_ptr<HttpClient> client = MakeCurlHttpClient(options);
  std::thread ender([&] {
    platform::testing::WaitUntil([&] { return !server_.Paths().empty(); }, 30s);
    platform::Clock::Advance(options.TimeLimit);
  });
  EXPECT_THROW(
      {
        try {
          client->Get(Url("slow.dat"));
        } catch (const EHttpError& error) {
          EXPECT_STREQ(error.what(), "The download did not end within 600 s");
          throw;
        }
      },
      EHttpError);
  ender.join();
}

// The control panel's fetch tells any status apart from no answer at all.
TEST_F(HttpClientTest, HttpGetGivesEveryStatusAndNothingWithoutAnAnswer) {
  server_.Put("qv11version.txt", "11.0.0.2");
  server_.Put("missing.htm", "x");
  server_.Fail("missing.htm", HttpFileServer::Fault::kNotFound);
  const HttpAnswer page = HttpGet(Url("qv11version.txt"), 10s, "Morvane v11");
  EXPECT_TRUE(page.received);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "11.0.0.2");
  EXPECT_EQ(server_.Requests().back().userAgent, "Morvane v11");
  const HttpAnswer missing = HttpGet(Url("missing.htm"), 10s);
  EXPECT_TRUE(missing.received);
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(HttpGet("http://127.0.0.1:9/qv11version.txt", 10s).received);
}

}  // namespace
}  // namespace morvane
