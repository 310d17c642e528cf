// The control panel's pages against the running filter service: the real window, driven through
// its widgets by object name, writes what the real talvofsv (installed under a private root,
// with the Linux driver in this test's network) obeys for an ordinary user's curl.
#include <fcntl.h>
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
#include <filesystem>
#include <thread>

#include "controlpanel/HostsFile.h"
#include "controlpanel/pages/AccessTimesPage.h"
#include "controlpanel/pages/CountriesPage.h"
#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/pages/UserDefinedPage.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/tests/CountryTree.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/DnsResponder.h"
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
constexpr const char* kPage = "the origin's page\n";
constexpr const char* kBlockPageMark = "<meta HTTP-EQUIV=\"REFRESH\"";

// The filter service's name server: only its own filtering host matters here.
constexpr const char* kFilteringDnsHost = "filterdns.kelderan.example";

// What uid 1000, the console user alice, gets for a host served by the origin: the page, the
// block page, or nothing when the connection is refused.
enum class Seen { Page, BlockPage, Refused };
Seen FetchAsAlice(const std::string& host) {
  const ProgramResult result = platform::testing::RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=1000", "--regid=1000", "--clear-groups", "/usr/bin/curl", "-sS", "--max-time", "5",
       "--noproxy", "*", "--resolve", host + ":80:" + kOrigin, "http://" + host + "/page"},
      {}, 30s);
  if (result.output == kPage) return Seen::Page;
  if (result.output.find(kBlockPageMark) != std::string::npos) return Seen::BlockPage;
  return Seen::Refused;
}

class FilterEndToEndTest : public testing::MainWindowFixture {
 protected:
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
};

TEST_F(FilterEndToEndTest, WhatThePagesWriteTheRunningServiceObeys) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  // The later tests of this process go back to the network they came from.
  struct BackToTheNetwork {
    int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ~BackToTheNetwork() {
      EXPECT_EQ(setns(fd, CLONE_NEWNET), 0);
      close(fd);
    }
  } back;
  ASSERT_GE(back.fd, 0);
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork({std::string(kOrigin) + "/32"}, error))
      << error;
  httplib::Server origin;
  origin.Get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPage, "text/plain");
  });
  ASSERT_TRUE(origin.bind_to_port(kOrigin, 80));
  std::thread serving([&] { origin.listen_after_bind(); });
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{origin, serving};

  // The machine: alice at the console, a gambling list, the service and its country database.
  platform::testing::DnsResponder dns;
  dns.Set(kFilteringDnsHost, {platform::testing::DnsRecord::A(dns.Address())});
  platform::testing::UdpReceiver console;
  root_.WriteFile("etc/resolv.conf", "nameserver " + dns.Address() + "\n");
  root_.WriteFile("etc/passwd",
                  "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
  platform::testing::LogOnAtConsole(root_, "alice");
  for (const char* program : {"talvofsv", "talvosup"}) {
    std::filesystem::copy_file(platform::testing::ProgramPath(program), AppDir.Get() + program);
  }
  root_.WriteFile("opt/morvane/#QV.txt", "");
  root_.WriteFile("opt/morvane/ip58.dat", CountryDatabase());
  auto filtFile = [&](const std::string& name, const std::string& text) {
    root_.WriteFile(FiltDir.Get().substr(root_.Path().size()) + name, EncodeDataBytes(text));
  };
  filtFile("QVGambling.dat", "casino.example\r\n");
  filtFile("QVCfgs.dat", "");
  Store("CPort", Variant(EncodeScrambledInt(console.Port())));
  Store("LOGRC", Variant(false));
  Store("NetWaitTime", Variant(1));
  Store("RDDNSSVR4", Variant(EncodeBase64("")));
  Store("FPTCP", Variant(EncodeBase64("80,443")));

  const platform::testing::ServiceProgram service{AppDir.Get() + "talvofsv", "TALVOFSV"};
  ASSERT_EQ(service.Run({"/install"}).exitCode, 0);
  // The stop takes the driver's rules away: the later tests of this process share its network.
  struct Uninstall {
    const platform::testing::ServiceProgram& service;
    ~Uninstall() {
      EXPECT_EQ(service.Run({"/stop"}).exitCode, 0);
      EXPECT_EQ(service.Run({"/uninstall"}).exitCode, 0);
    }
  } uninstall{service};
  ASSERT_EQ(service.Run({"/start"}).exitCode, 0);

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

}  // namespace
}  // namespace morvane
