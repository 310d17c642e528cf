// The filter service started in this process on the simulated driver, for tests of what it does
// on its own afterwards. The test's thread is the service thread: after each move of the frozen
// clock it runs the timers that have come due, so hours of the service pass in moments.
//
// The machine's DNS server is a responder of the test that names itself the filtering DNS
// host; no product marker is present (TCP connections are filtered, no beacon goes out) unless
// a test puts one; the suspend listener takes a free port.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/service/talvoFiltSvService.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/testing/DnsResponder.h"

namespace morvane::testing {

// The machine identifier that list control lines and suspend commands name.
inline constexpr const char* kWorkMUID = "K9T2WX";
// A program of a child at the console: its connections are filtered.
inline constexpr std::uint32_t kChildProgram = 4242;
inline constexpr std::uint32_t kChildUid = 1000;  // the user of its sockets

class ServiceWorkMachine : public FilterServiceMachine {
 protected:
  void SetUp() override {
    FilterServiceMachine::SetUp();
    if (IsSkipped()) return;
    dns_.emplace();
    WriteResolvConf(dns_->Address());
    dns_->Set(FilteringDnsHost, {platform::testing::DnsRecord::A(dns_->Address())});
    dns_->Set(RedirectTestHost, {platform::testing::DnsRecord::A("192.0.2.80")});
    StoreInt("NetWaitTime", 1);
    StoreBase64("RDDNSSVR4", "");  // never the built-in public server
    StoreText("MUID", kWorkMUID);
    service_.SuspendPort = 0;
  }

  void TearDown() override {
    if (started_) Stop();
    FilterServiceMachine::TearDown();
    // The service's state outlives the test: leave it as a fresh process has it.
    ResetFilterStore();
    CurrentUser.Set("");
    MachineID.Set("");
    FilterOn = false;
    HttpsFiltering = false;
    DnsRedirect.Set({});
    QXPresent = false;
    QVPresent = false;
    BlockedCount = 0;
    AllowedCount = 0;
    WantedFTI = 30;
    SuspendUntil = platform::Clock::TimePoint{};
  }

  bool Start() {
    bool started = true;
    service_.NtServiceStart(started);
    started_ = true;
    return started;
  }
  void Stop() {
    bool stopped = false;
    service_.NtServiceStop(stopped);
    started_ = false;
  }

  // The clock moves on by `time` and the service thread takes its turn. A timer due several
  // times over in that time runs once.
  void Pass(std::chrono::milliseconds time) {
    platform::Clock::Advance(time);
    RunDue();
  }
  // As Pass, a second at a time: each timer runs as often as the time covers.
  void PassEachSecond(std::chrono::seconds time) {
    for (std::chrono::seconds passed{0}; passed < time; passed += std::chrono::seconds(1)) {
      Pass(std::chrono::seconds(1));
    }
  }
  void RunDue() {
    asio::io_context& io = service_.IoContext();
    io.restart();
    io.poll();
  }

  void WriteScrambled(const std::string& path, const std::string& text) {
    root_.WriteFile(path.substr(root_.Path().size()), EncodeDataBytes(text));
  }

  // A connection of the child's program; what became of it.
  talvolib::TcpRecord Connect(const char* ip, std::uint16_t port = 80) {
    return driver_.OpenTcp(
        {kChildProgram, talvolib::SocketAddress::FromText(ip, port).value(), kChildUid});
  }
  bool Refused(const char* ip) { return Connect(ip).outcome == talvolib::TcpOutcome::kRefused; }

  std::optional<platform::testing::DnsResponder> dns_;
  TzqsServiceSvc service_;
  bool started_ = false;
};

}  // namespace morvane::testing
