// The control panel's pages against the running filter service: the real window, driven through
// its widgets by object name, writes what the real talvofsv (installed under a private root,
// with the Linux driver in this test's network) obeys for an ordinary user's curl; the logging
// menu's "Log Only Blocks and Alerts" as the real log service writes today's activity log.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <httplib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "controlpanel/pages/AccessTimesPage.h"
#include "controlpanel/pages/CountriesPage.h"
#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/pages/UserDefinedPage.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/window/LogMenu.h"
#include "foundation/CompressStuff.h"
#include "foundation/GzipMember.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/tests/CountryTree.h"
#include "platform/Clock.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/NamespaceLock.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::ProgramResult;

constexpr const char* kOrigin = "10.250.0.80";
// A page with a title and a body: one that the service logs a visit of.
constexpr const char* kPage =
    "<html><head><title>the origin</title></head><body>the origin's page</body></html>";
constexpr const char* kBlockPageMark = "<meta HTTP-EQUIV=\"REFRESH\"";

// The filter service's name server: only its own filtering host matters here.
constexpr const char* kFilteringDnsHost = "filterdns.kelderan.example";

// What uid 1000, the console user alice, gets for a host served by the origin: the page, the
// block page, or nothing when the connection is refused.
enum class Seen { Page, BlockPage, Refused };
Seen FetchAsAlice(const std::string& host, const std::string& path = "/page") {
  const ProgramResult result = platform::testing::RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=1000", "--regid=1000", "--clear-groups", "/usr/bin/curl", "-sS", "--max-time", "5",
       "--noproxy", "*", "--resolve", host + ":80:" + kOrigin, "http://" + host + path},
      {}, 30s);
  if (result.output == kPage) return Seen::Page;
  if (result.output.find(kBlockPageMark) != std::string::npos) return Seen::BlockPage;
  return Seen::Refused;
}

class FilterEndToEndTest : public testing::MainWindowFixture {
 protected:
  void TearDown() override {
    // The stop takes the driver's rules away: the later tests of this process share its network.
    if (installed_) {
      EXPECT_EQ(Service().Run({"/stop"}).exitCode, 0);
      EXPECT_EQ(Service().Run({"/uninstall"}).exitCode, 0);
    }
    if (serving_.joinable()) {
      origin_.stop();
      serving_.join();
    }
    // The later tests of this process go back to the network they came from.
    if (network_ >= 0) {
      EXPECT_EQ(setns(network_, CLONE_NEWNET), 0);
      close(network_);
    }
    MainWindowFixture::TearDown();
  }

  // The machine: a private network with the origin, alice at the console, a gambling list, and
  // the filter service installed from its command line and started.
  void StartFilteredMachine() {
    network_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(network_, 0);
    std::string error;
    ASSERT_TRUE(platform::testing::EnterPrivateNetwork({std::string(kOrigin) + "/32"}, error))
        << error;
    origin_.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html");
    });
    ASSERT_TRUE(origin_.bind_to_port(kOrigin, 80));
    serving_ = std::thread([this] { origin_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the tear-down's join never end.
    while (!origin_.is_running()) std::this_thread::yield();

    dns_.emplace();
    dns_->Set(kFilteringDnsHost, {platform::testing::DnsRecord::A(dns_->Address())});
    console_.emplace();
    root_.WriteFile("etc/resolv.conf", "nameserver " + dns_->Address() + "\n");
    root_.WriteFile("etc/passwd",
                    "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
    platform::testing::LogOnAtConsole(root_, "alice");
    for (const char* program : {"talvofsv", "talvosup"}) {
      std::filesystem::copy_file(platform::testing::ProgramPath(program), AppDir.Get() + program);
    }
    root_.WriteFile("opt/morvane/#QV.txt", "");
    root_.WriteFile("opt/morvane/ip58.dat", CountryDatabase());
    FiltFile("QVGambling.dat", "casino.example\r\n");
    FiltFile("QVCfgs.dat", "");
    Store("CPort", Variant(EncodeScrambledInt(console_->Port())));
    Store("LOGRC", Variant(false));
    Store("NetWaitTime", Variant(1));
    Store("RDDNSSVR4", Variant(EncodeBase64("")));
    Store("FPTCP", Variant(EncodeBase64("80,443")));

    ASSERT_EQ(Service().Run({"/install"}).exitCode, 0);
    installed_ = true;
    ASSERT_EQ(Service().Run({"/start"}).exitCode, 0);
  }
  // The service in the program folder, which SetUp chooses.
  static platform::testing::ServiceProgram Service() {
    return {AppDir.Get() + "talvofsv", "TALVOFSV"};
  }
  void FiltFile(const std::string& name, const std::string& text) {
    root_.WriteFile(FiltDir.Get().substr(root_.Path().size()) + name, EncodeDataBytes(text));
  }

  // Waits for the service to take the window's last change.
  // Refused is either way of not letting the page through.
  static bool Becomes(const std::string& host, Seen wanted) {
    return platform::testing::WaitUntil(
        [&] {
          const Seen seen = FetchAsAlice(host);
          return wanted == Seen::Refused ? seen != Seen::Page : seen == wanted;
        },
        60s);
  }

  platform::testing::ServiceCleanup cleanup_;
  int network_ = -1;  // the network this process came from, once it left it
  httplib::Server origin_;
  std::thread serving_;
  std::optional<platform::testing::DnsResponder> dns_;     // in the private network
  std::optional<platform::testing::UdpReceiver> console_;  // the service's console lines
  bool installed_ = false;
};

TEST_F(FilterEndToEndTest, WhatThePagesWriteTheRunningServiceObeys) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  ASSERT_NO_FATAL_FAILURE(StartFilteredMachine());

  // Content Filters: gambling on for alice at every hour, Apply.
  TForm1& form = Form();
  form.show();
  TFiltersPage& filters = *form.FiltersPage;
  form.Pager1->setCurrentWidget(&filters);
  filters.ComboUsers->setCurrentIndex(filters.ComboUsers->findText("alice"));
  ASSERT_EQ(filters.ComboUsers->currentText(), "alice");
  filters.findChild<QCheckBox*>("cbGambling")->click();
  filters.FiltersBtn->click();
  EXPECT_TRUE(Becomes("casino.example", Seen::BlockPage)) << "the category took hold";
  EXPECT_EQ(FetchAsAlice("news.example"), Seen::Page);

  // An hour mask in which the category rests at every hour lets the host through.
  {
    testing::ModalAnswers answers({"TimePicker/AdvToolButton2", "TimePicker/AdvToolButton1"});
    filters.findChild<QToolButton*>("GamblingTimes")->click();
  }
  filters.FiltersBtn->click();
  EXPECT_TRUE(Becomes("casino.example", Seen::Page)) << "resting in this hour";

  // Whitelist only: everything but the whitelist is refused.
  TUserDefinedPage& lists = *form.AllowedPage;
  form.Pager1->setCurrentWidget(&lists);
  lists.GoodSites->setPlainText("good.example");
  lists.SaveGoodFilter->click();
  form.Pager1->setCurrentWidget(&filters);
  filters.CBAllowGoodOnly->click();
  filters.FiltersBtn->click();
  EXPECT_TRUE(Becomes("news.example", Seen::BlockPage)) << "only the whitelist passes";
  EXPECT_EQ(FetchAsAlice("good.example"), Seen::Page);
  filters.CBAllowGoodOnly->click();
  filters.FiltersBtn->click();
  EXPECT_TRUE(Becomes("news.example", Seen::Page));

  // A blacklist entry typed into User Defined.
  form.Pager1->setCurrentWidget(&lists);
  lists.BadSites->setPlainText("http://news.example");
  lists.SaveBadFilter->click();
  EXPECT_TRUE(Becomes("news.example", Seen::BlockPage)) << "the blacklist took hold";

  // Countries: BLOCK all countries except Canada refuses the origin's country.
  TCountriesPage& countries = *form.CCPage;
  form.Pager1->setCurrentWidget(&countries);
  for (int row = 0; row < countries.CountryListBox->count(); ++row) {
    if (kCountryRows[row].starts_with("CA,")) {
      countries.CountryListBox->item(row)->setCheckState(Qt::Checked);
    }
  }
  countries.AllowCountries->setChecked(false);
  countries.BlockCountries->setChecked(true);
  countries.btnCCApply->click();
  EXPECT_EQ(Stored("CountryList").AsString(), "!=CA");
  EXPECT_TRUE(Becomes("good.example", Seen::Refused)) << "the United States are refused";
  countries.AdvToolButton3->click();  // Uncheck All
  countries.btnCCApply->click();
  EXPECT_TRUE(Becomes("good.example", Seen::Page));

  // Access Times: Deny All refuses every new connection, Allow All lets them through.
  TAccessTimesPage& times = *form.AdvOfficePage2;
  form.Pager1->setCurrentWidget(&times);
  times.AdvToolButton2->click();
  EXPECT_TRUE(Becomes("good.example", Seen::Refused)) << "denied at every hour";
  times.AdvToolButton1->click();
  EXPECT_TRUE(Becomes("good.example", Seen::Page));

  // Suspend for 15 minutes lets everything pass; Cancel Suspend ends it and the service puts
  // the kept hosts file back.
  form.Pager1->setCurrentWidget(form.MainPage);
  root_.WriteFile("etc/hosts", "10.1.1.1 printer.home\n");
  form.findChild<QAction*>("Suspendfor15minutes1")->trigger();
  EXPECT_TRUE(Becomes("news.example", Seen::Page)) << "suspended";
  ASSERT_TRUE(platform::testing::WaitUntil(
      [&] {
        form.UpdateButtons();
        return form.CancelSuspend1->isEnabled();
      },
      20s));
  form.CancelSuspend1->trigger();
  EXPECT_TRUE(Becomes("news.example", Seen::BlockPage)) << "filtering again";
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        return platform::testing::ReadFile(HostsFileName()) == "10.1.1.1 printer.home\n";
      },
      20s))
      << "the hosts file put back";
}

// The console copies of the activity lines that have arrived, as texts.
std::vector<std::string> ConsoleTexts(platform::testing::UdpReceiver& console) {
  std::vector<std::string> texts;
  while (std::optional<std::string> datagram = console.Receive(200ms)) {
    try {
      texts.push_back(GzipDecompressDatagram(*datagram));
    } catch (const std::exception&) {
      // Not a line of the service's.
    }
  }
  return texts;
}

bool HasLine(const std::vector<std::string>& texts, const std::string& ending) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.ends_with(ending); });
}

TEST_F(FilterEndToEndTest, LogOnlyBlocksAndAlertsKeepsVisitsOutOfTodaysLog) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  platform::testing::NamespaceLock logPorts{"morvane-logsvc-ports"};  // as the log service's tests
  // The console copies tell when the service took the menu's setting on its settings pass.
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "alice.cfg",
                  EncodeDataBytes("1;qvadult;" + std::string(168, '0') + "\r\n"));
  root_.WriteFile(UserDir.Get().substr(root_.Path().size()) + "QVBlock.dat",
                  EncodeDataBytes("blocked.example\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartFilteredMachine());
  // The log service on its own port: no port is stored, so the filter sends its lines there.
  const platform::testing::ServiceProgram logService{"talvolsv", "TALVOLSV"};
  ASSERT_EQ(logService.Run({"/install", "/start"}).exitCode, 0);
  const std::string todaysLog =
      ActivityLogDir.Get() + "QV" + FormatLogStamp("yyyymmdd", platform::Clock::Now()) + ".txt";
  ASSERT_TRUE(Becomes("blocked.example", Seen::BlockPage)) << "the lists are loaded";

  // A round: alice visits an allowed page and a blocked one, each under an address of its own;
  // whether the visit's line came, once the block's line has.
  int round = 0;
  std::string visit, block;
  auto visitLogged = [&](bool& blockLogged) {
    const std::string query = "/page?round=" + std::to_string(++round);
    visit = ") Visited: (CURL) news.example" + query + "[the origin]";
    block = ") BLOCK (Immediate): blocked.example" + query;
    EXPECT_EQ(FetchAsAlice("news.example", query), Seen::Page);
    EXPECT_EQ(FetchAsAlice("blocked.example", query), Seen::BlockPage);
    std::vector<std::string> texts;
    blockLogged = platform::testing::WaitUntil(
        [&] {
          for (std::string& text : ConsoleTexts(*console_)) texts.push_back(std::move(text));
          return HasLine(texts, block);
        },
        10s);
    return HasLine(texts, visit);
  };
  auto settles = [&](bool logsVisits) {
    return platform::testing::WaitUntil(
        [&] {
          bool blockLogged = false;
          const bool visitSeen = visitLogged(blockLogged);
          return blockLogged && visitSeen == logsVisits;
        },
        60s);
  };
  ASSERT_TRUE(settles(true)) << "visits are logged by default";

  // The item on: the service's next settings pass takes it.
  TLogMenu& menu = *Form().LogPopup;
  ASSERT_FALSE(menu.LogOnlyBlocksandAlerts1->isChecked());
  menu.LogOnlyBlocksandAlerts1->trigger();
  ASSERT_TRUE(settles(false)) << "only the block is logged";
  const std::string quietVisit = visit, keptBlock = block;

  // Off again: visits come back.
  menu.LogOnlyBlocksandAlerts1->trigger();
  EXPECT_TRUE(settles(true)) << "visits are logged again";

  // The log service writes what it holds at its stop.
  EXPECT_EQ(logService.Run({"/stop", "/uninstall"}).exitCode, 0);
  const std::string logged = platform::testing::ReadFile(todaysLog);
  EXPECT_THAT(logged, ::testing::HasSubstr(keptBlock + "\r\n"));
  EXPECT_THAT(logged, ::testing::Not(::testing::HasSubstr(quietVisit)));
  EXPECT_THAT(logged, ::testing::HasSubstr(visit + "\r\n"));
}

}  // namespace
}  // namespace morvane
