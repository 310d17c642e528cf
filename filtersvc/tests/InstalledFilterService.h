// The filter service as an administrator installs it: talvofsv in a program folder of its own
// under a private machine root, a console user with filtering on, and an origin server on the
// test network's address that the Linux driver's table intercepts. For tests in tools/isolated.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filtersvc/tests/FilterServiceMachine.h"
#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "platform/SystemPaths.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {

using platform::testing::ProgramResult;

inline constexpr const char* kOrigin = "10.250.0.80";
inline constexpr const char* kPage = "the page of the origin server\n";
// A web page the response filter reads whole, with nothing on the lists.
inline constexpr const char* kHtmlPage = "<html><body>a page of the origin server</body></html>";
// A page whose title holds more words of the adult list than the default strictness allows.
inline constexpr const char* kWordsPage =
    "<html><head><title>hotbabes nudepics sexy erotic</title></head><body>text</body></html>";
using platform::testing::kQueryStopped;

inline constexpr const char* kBlockPageMark = "<meta HTTP-EQUIV=\"REFRESH\"";
inline constexpr std::size_t kBulkBytes = 100 * 1024 * 1024;
inline constexpr const char* kFirstEvent = "data: first\n\n";

// An origin server on the test network's address, serving for the life of the object.
class Origin {
 public:
  Origin() {
    // A stream of server-sent events: the first at once, the last when the test lets it go.
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/event-stream", [this](std::size_t,
                                                                       httplib::DataSink& sink) {
        sink.write(kFirstEvent, std::strlen(kFirstEvent));
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(20), [this] { return eventsReleased_; });
        sink.write("data: last\n\n", 12);
        sink.done();
        return true;
      });
    });
    // 100 MB that is no web page.
    server_.Get("/bulk", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          kBulkBytes, "application/octet-stream",
          [](std::size_t, std::size_t length, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'b');
            sink.write(block.data(), std::min(length, block.size()));
            return true;
          });
    });
    server_.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/plain");
    });
    server_.Get("/html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kHtmlPage, "text/html");
    });
    server_.Get("/search", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("asked for " + request.target, "text/plain");
    });
    server_.Get("/words", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kWordsPage, "text/html");
    });
    if (server_.bind_to_port(kOrigin, 80)) {
      serving_ = std::thread([this] { server_.listen_after_bind(); });
    }
  }
  ~Origin() {
    ReleaseEvents();
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }
  bool Serving() const { return serving_.joinable(); }
  // The stream of events ends.
  void ReleaseEvents() {
    std::lock_guard lock(mutex_);
    eventsReleased_ = true;
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread serving_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool eventsReleased_ = false;  // guarded by mutex_
};

// curl, a real client, from this test's own network to an origin server on an address of it
// that is not loopback, so that the driver's table takes the connection.
inline ProgramResult Fetch(const std::string& url) {
  return platform::testing::RunProgram("/usr/bin/curl",
                                       {"-sS", "--max-time", "10", "--noproxy", "*", url});
}

// A program run as an ordinary account (uid 1000 unless another is given), whose connections
// the service filters.
inline ProgramResult RunAsUser(std::vector<std::string> command, int uid = 1000,
                               std::chrono::milliseconds timeLimit = std::chrono::seconds(60)) {
  const std::string id = std::to_string(uid);
  command.insert(command.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return platform::testing::RunProgram("/usr/bin/setpriv", command, {}, timeLimit);
}

// curl as an ordinary account; the host name is resolved to the origin by curl itself.
inline ProgramResult FetchAsUser(const std::string& host, const std::string& path,
                                 std::vector<std::string> options = {}, int uid = 1000) {
  std::vector<std::string> command = {"/usr/bin/curl", "-sS", "--max-time", "10", "--noproxy",
                                      "*", "--resolve", host + ":80:" + kOrigin};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back("http://" + host + path);
  return RunAsUser(std::move(command), uid, std::chrono::seconds(90));
}

class InstalledFilterService : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    std::filesystem::create_directories(appDir_);
    for (const char* program : {"talvofsv", "talvosup"}) {
      std::filesystem::copy_file(platform::testing::ProgramPath(program), appDir_ + program);
    }
    root_.WriteFile("opt/morvane/#QV.txt", "");
  }

  // A machine whose console user has filtering on, with a block list, an adult word list and a
  // safe search rewrite; the service's own lookups go to `dns`, its console lines to `console`.
  void PrepareFilteredMachine(const platform::testing::DnsResponder& dns,
                              const platform::testing::UdpReceiver& console) {
    root_.WriteFile("etc/resolv.conf", "nameserver " + dns.Address() + "\n");
    root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");  // console on
    platform::testing::LogOnAtConsole(root_, "alice");
    root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "alice.cfg",
                    EncodeDataBytes(ListText({"1;qvadult;" + std::string(168, '0')})));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                    Variant(EncodeScrambledInt(console.Port())));
    testing::StoreBool("LOGRC", false);
    testing::StoreInt("NetWaitTime", 1);
    testing::StoreBase64("RDDNSSVR4", "");
    testing::StoreBase64("FPTCP", "80,443");
    WriteBlockList({"blocked.example"});
    root_.WriteFile(FiltDir.Get().substr(root_.Path().size()) + "QVCfgs.dat",
                    EncodeDataBytes("BU /search?=/search?safe=active&\r\n"));
    root_.WriteFile(FiltDir.Get().substr(root_.Path().size()) + "QVAdult.dat",
                    EncodeDataBytes(ListText({"R hotbabes", "R nudepics", "R sexy", "R erotic"})));
  }
  void WriteBlockList(const std::vector<std::string>& entries) {
    root_.WriteFile(UserDir.Get().substr(root_.Path().size()) + "QVBlock.dat",
                    EncodeDataBytes(ListText(entries)));
  }

  // Installs and starts the service; the install registers the driver.
  void InstallAndStart(platform::testing::UdpReceiver& console) {
    ProgramResult install = service_.Run({"/install"});
    EXPECT_EQ(install.exitCode, 0);
    EXPECT_EQ(install.output + install.errors, "");
    std::optional<std::string> registering = console.Receive();
    ASSERT_TRUE(registering);
    EXPECT_EQ(testing::DatagramText(*registering),
              "Registering driver: " + platform::SystemPaths::DriversDir() + "qvnf64.sys");
    ProgramResult start = service_.Run({"/start"});
    ASSERT_EQ(start.exitCode, 0) << start.output << start.errors;
    EXPECT_EQ(service_.Query(), platform::testing::kQueryRunning);
  }

  // The activity lines until the driver has started: the start line of the work comes first,
  // that of the filter after the driver's.
  static void WaitForTheDriver(platform::testing::UdpReceiver& activity,
                               std::vector<std::string>& lines) {
    auto driverStarted = [&] {
      return lines.size() >= 2 && lines[lines.size() - 2].ends_with(") Init 64 driver") &&
             lines.back().find(") Filter started - ") != std::string::npos;
    };
    // Other lines may keep coming: the wait ends at the limit whatever they are.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!driverStarted()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit)
          << "the driver's start lines: " << ::testing::PrintToString(lines);
      std::optional<std::string> datagram = activity.Receive(std::chrono::seconds(20));
      ASSERT_TRUE(datagram) << "the driver's start lines: " << ::testing::PrintToString(lines);
      lines.push_back(testing::DatagramText(*datagram));
    }
  }

  // Until the lists are loaded the user's connections are refused: waits for the block page of
  // a blocked host, served in place of the origin's on port 80.
  static bool WaitForTheLists() {
    return platform::testing::WaitUntil(
        [] {
          return FetchAsUser("blocked.example", "/page").output.find(kBlockPageMark) !=
                 std::string::npos;
        },
        std::chrono::seconds(40));
  }

  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  const std::string appDir_ = root_.Path() + "opt/morvane/";
  const platform::testing::ServiceProgram service_{appDir_ + "talvofsv", "TALVOFSV"};
};

}  // namespace morvane
