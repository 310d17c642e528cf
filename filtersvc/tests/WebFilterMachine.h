// A private machine for end-to-end tests of the web filters: real list files in the scrambled
// format and a per-user settings file loaded by LoadFilters, the user "alice" at the console,
// the activity, search, console and report channels received on loopback, and the simulated
// driver carrying HTTP objects through the protocol library to the web filters, dispatched by
// object type as the service's object handlers do.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "filtersvc/web/HttpObjectText.h"
#include "filtersvc/web/LastSearchTerm.h"
#include "filtersvc/web/WebRequestFilter.h"
#include "filtersvc/web/WebResponseFilter.h"
#include "foundation/CompressStuff.h"
#include "foundation/FlogFunctions.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QXLogger.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/Startup.h"
#include "foundation/SystemFacts.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/simulated/SimulatedDriver.h"
#include "platform/Clock.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane::testing {

using namespace std::chrono_literals;

// The machine identifier the tags and token carry.
inline constexpr const char* kTestMUID = "M0X7QA";
// Where block pages send the browser; loopback, as no test may reach out.
inline constexpr const char* kTestBlockHost = "127.0.0.2";
// The program that fetched the pages, as the service names it.
inline constexpr const char* kTestProgram = "FIREFOX";

// The lists every test starts with. Category files carry their category; word patterns, page
// texts and search rewrites come from the configuration files, which carry none.
inline const char* const kAllowList =
    "!M goodkids.example\r\n"
    "R friendly\r\n"
    "!E .school.example\r\n";
inline const char* const kAdultList =
    "X 20991231\r\n"
    "M adultsite.example\r\n"
    "E .xxx\r\n"
    "R hotbabes\r\n"
    "R nudepics\r\n"
    "R sexy\r\n"
    "R erotic\r\n"
    "U /adult/\r\n"
    "U strip-?club\r\n";
inline const char* const kProxiesList = "M hidemyway.example\r\n";
inline const char* const kConfigList =
    "BU /search?=/search?safe=active&\r\n"
    "BU sex+toys=cute+kittens\r\n"
    "{forbidden secret}\r\n"
    "{b?dword}\r\n";
inline const char* const kBodyWordsList =
    "F badword\r\n"
    "F naughty\r\n";
// alice's settings: adult content and proxies on, the rest off; strictness 3.
inline const char* const kAliceSettings =
    "1;QVAdult;\r\n"
    "0;qvk12;\r\n"
    "1;qvproxies;\r\n"
    "TEXTMATCHES=3\r\n";

class WebFilterMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) {
      GTEST_SKIP() << "receives reports on port 6016: needs tools/isolated";
    }
    platform::testing::LogOnAtConsole(root_, "alice");
    StartSettingsKey();
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                    Variant(EncodeScrambledInt(activity_.Port())));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "SLPort",
                    Variant(EncodeScrambledInt(search_.Port())));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                    Variant(EncodeScrambledInt(console_.Port())));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FHost",
                    Variant(EncodeBase64("127.0.0.1")));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LOGRC", Variant(false));
    StartFoundation();
    ConsoleEnabled = true;
    LogAccess = true;  // as the service sets it while LOGALL is unset
    AppDir.Set(root_.Path() + "opt/morvane/");
    root_.WriteFile("opt/morvane/.keep", "");
    platform::Clock::SetNow(platform::testing::LocalTime(2026, 3, 14, 9, 0, 0));

    MachineID.Set(kTestMUID);
    QVPresent = true;
    QXPresent = false;
    BlockHost.Set(kTestBlockHost);
    AllowedCount = 0;
    BlockedCount = 0;
    LastSearchTerm.Clear();

    WriteList(UserDir.Get() + "QVAllow.dat", kAllowList);
    WriteList(FiltDir.Get() + "QVAdult.dat", kAdultList);
    WriteList(FiltDir.Get() + "qvproxies.dat", kProxiesList);
    WriteList(FiltDir.Get() + "QVCfgs.dat", kConfigList);
    WriteList(FiltDir.Get() + "QVBodyWords.dat", kBodyWordsList);
    WriteList(CfgDir.Get() + "alice.cfg", kAliceSettings);
    CurrentUser.Set("alice");
    LoadFilters(false);
    ASSERT_TRUE(SettingsInForce().ProxiesOn);
    // The load's own console lines are not what the tests look at.
    Drain(console_);

    StartChain();
  }

  void TearDown() override {
    talvolibp::pfc_free();
    talvolib::nf_free();
    StopLoggerUDP();
    StopFlogFunctions();
    StopQXLogger();
    ResetFilterStore();
    CurrentUser.Set("");
    MachineID.Set("");
    BlockHost.Set("");
    QVPresent = false;
    QXPresent = false;
    AllowedCount = 0;
    BlockedCount = 0;
    LastSearchTerm.Clear();
  }

  // ---- The machine's files.
  void WriteList(const std::string& path, const std::string& text) {
    root_.WriteFile(path.substr(root_.Path().size()), EncodeDataBytes(text));
  }
  // Reads alice's settings and the lists again, as the service's timer does.
  void Reload() {
    LoadFilters(false);
    Drain(console_);
  }

  // ---- Traffic.
  talvolib::EndpointId Open() {
    return driver_.OpenTcp({4242, talvolib::SocketAddress::FromText("93.184.216.34", 80).value()})
        .id;
  }
  static talvolib::ObjectContent Request(const std::string& line, const std::string& fields,
                                         std::optional<std::string> body = "") {
    talvolib::ObjectContent request{talvolibp::kObjectHttpRequest, {line, fields + "\r\n"}};
    if (body) request.streams.push_back(*body);
    return request;
  }
  // What the browser gets in place of a blocked request or page.
  static std::string BlockPageBytes(const std::string& referer,
                                    const std::string& target = kTestBlockHost) {
    const std::string page =
        "<html>\n\r<head>\n\r<meta HTTP-EQUIV=\"REFRESH\" content=\"0; url=http://" + target +
        "\">\n\r</head>\n\r</html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nReferer: " + referer +
           "\r\nConnection: close\r\n\r\n" + page;
  }
  static talvolib::ObjectContent Get(const std::string& host, const std::string& target) {
    return Request("GET " + target + " HTTP/1.1",
                   "Host: " + host + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\n");
  }
  // Sends the request on a new connection; the connection as the driver saw it afterwards.
  talvolib::TcpRecord SendRequest(const talvolib::ObjectContent& request) {
    const talvolib::EndpointId id = Open();
    EXPECT_EQ(driver_.DeliverObject(id, request).verdict, talvolib::Verdict::kFiltered);
    return driver_.Tcp(id);
  }
  // A page fetched by a GET of the address on a new connection; the page is the response's
  // body, its header the given fields.
  talvolib::TcpRecord FetchPage(const std::string& host, const std::string& target,
                                const std::string& page,
                                const std::string& fields = "Content-Type: text/html\r\n") {
    const talvolib::EndpointId id = Open();
    driver_.DeliverObject(id, Get(host, target));
    driver_.DeliverObject(
        id, {talvolibp::kObjectHttpResponse, {"HTTP/1.1 200 OK", fields + "\r\n", page}});
    return driver_.Tcp(id);
  }

  // ---- What the filters sent.
  // Activity lines without the user's name, which each must start with.
  std::vector<std::string> ActivityLines() { return WithoutUser(Drain(activity_)); }
  std::vector<std::string> SearchLines() { return WithoutUser(Drain(search_)); }
  std::vector<std::string> ConsoleLines() { return Drain(console_); }
  // Report texts after the fixed header that names machine, product, user and language.
  std::vector<std::string> Reports() {
    std::vector<std::string> texts;
    const std::string user = "(ALICE) (";
    for (std::string& line : Drain(report_)) {
      const size_t at = line.find(user);
      const size_t end = at == std::string::npos ? at : line.find(") ", at + user.size());
      EXPECT_NE(end, std::string::npos) << line;
      texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return texts;
  }
  // Lets a line or report equal to the last one go out again.
  void ForgetLastTexts() {
    StopLoggerUDP();
    StartLoggerUDP();
    ConsoleEnabled = true;
    StopFlogFunctions();
    StartFlogFunctions();
  }

  static std::vector<std::string> Drain(platform::testing::UdpReceiver& receiver) {
    std::vector<std::string> texts;
    while (std::optional<std::string> datagram = receiver.Receive(150ms)) {
      texts.push_back(GzipDecompress(*datagram));
    }
    return texts;
  }

  std::vector<std::string> WithoutUser(std::vector<std::string> lines) {
    const std::string prefix = "(" + GetInteractiveUser() + ") ";
    EXPECT_TRUE(prefix.ends_with("\\alice) ")) << prefix;
    for (std::string& line : lines) {
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    }
    return lines;
  }

  // The blocking flag the filters are given (the service gives FilterOn).
  std::atomic<bool> blocking_{true};

  platform::testing::TempRoot root_;
  platform::testing::UdpReceiver activity_, search_, console_;
  platform::testing::UdpReceiver report_{kReportPort};
  talvolib::SimulatedDriver driver_;
  talvolib::DriverBinding binding_{"webfilter-test", driver_};

 private:
  // The protocol library with object handlers that dispatch as the service's do, and the
  // driver under it filtering the web port.
  void StartChain() {
    talvolibp::ProtocolEventTable events;
    events.tcpConnected = [](talvolib::EndpointId id, const talvolib::TcpConnectionInfo&) {
      talvolibp::pfc_addFilter(id, talvolibp::kFilterHttp, 0, talvolibp::kFilterPositionLast, 0);
    };
    events.dataAvailable = [this](talvolib::EndpointId id, talvolibp::PFObject* object) {
      if (talvolibp::PFObject_isReadOnly(object)) return;
      if (!Dispatch(id, object)) talvolibp::pfc_postObject(id, object);
    };
    events.dataPartAvailable = [this](talvolib::EndpointId id, talvolibp::PFObject* object) {
      if (talvolibp::PFObject_getType(object) == talvolibp::kObjectHttpRequest &&
          FilterHTTPRequest(object, blocking_, id)) {
        return talvolibp::PartResult::kAnswered;
      }
      return talvolibp::PartResult::kDefault;
    };
    ASSERT_TRUE(talvolibp::pfc_init(events, TempDir.Get()));
    ASSERT_EQ(talvolib::nf_init("webfilter-test", talvolibp::pfc_getNFEventHandler()),
              talvolib::Status::kSuccess);
    talvolib::Rule web{};
    web.protocol = talvolib::kProtocolTcp;
    web.direction = talvolib::kDirectionBoth;
    web.remotePort = htons(80);
    web.filteringFlag = talvolib::kFilterFilter;
    talvolib::nf_addRule(web, false);
  }

  bool Dispatch(talvolib::EndpointId id, talvolibp::PFObject* object) {
    switch (talvolibp::PFObject_getType(object)) {
      case talvolibp::kObjectHttpRequest:
        return FilterHTTPRequest(object, blocking_, id);
      case talvolibp::kObjectHttpResponse: {
        talvolibp::PFHeaderPtr header = ReadObjectHeader(object);
        const std::string type = HeaderValue(header.get(), "Content-Type");
        if (type.find("text/html") == std::string::npos) return false;
        return FilterHTTPResponse(object, blocking_, kTestProgram, id);
      }
      default:
        return false;
    }
  }
};

}  // namespace morvane::testing
