// A private machine whose filter is open on the simulated driver, for tests of what becomes of
// connections and their objects: alice at the console with a settings file of her own (one
// category on), the user lists as scrambled list files, a small country database, and a
// program of the test's own ("Kids Apps/WebBrowser.exe") whose connections are alice's.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filtersvc/connection/ConnectionHandlers.h"
#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/tests/CountryTree.h"
#include "foundation/GeoIP.h"
#include "foundation/LocalDateTime.h"
#include "foundation/StringList.h"
#include "foundation/SystemFacts.h"
#include "platform/testing/ConsoleLogin.h"

extern char** environ;

namespace morvane::testing {

// Addresses and where the country database places them.
inline constexpr const char* kUSAddress = "93.184.216.34";      // 0/1: United States
inline constexpr const char* kCanadaAddress = "142.250.64.78";  // 128/2: Canada
inline constexpr const char* kUnplacedAddress = "203.0.113.5";  // 192/2: "??", no name
// Both unplaced too.
inline constexpr const char* kAllowedAddress = "192.0.2.10";
inline constexpr const char* kBlockedAddress = "198.51.100.7";

// No such process: the lists know its connections' program as "System".
inline constexpr std::uint32_t kNoProcess = 0;
// alice's uid, the user of the browser's sockets; the browser process itself is root's.
inline constexpr std::uint32_t kAliceUid = 1000;

inline talvolib::SocketAddress Remote(const char* ip, std::uint16_t port = 80) {
  return talvolib::SocketAddress::FromText(ip, port).value();
}

class ConnectionMachine : public FilterServiceMachine {
 protected:
  void SetUp() override {
    FilterServiceMachine::SetUp();
    if (IsSkipped()) return;
    QXPresent = false;
    QVPresent = true;
    HttpsFiltering = false;
    BlockedCount = 0;
    AllowedCount = 0;
    LastProcessName.Set("");
    platform::testing::LogOnAtConsole(root_, "alice");

    // The settings of a fresh machine: filtering on, no countries, every hour allowed.
    FilterServiceSettings.ReadSuspendState();
    FilterServiceSettings.ReadMSTTM();
    FilterServiceSettings.ReadCountryList();
    StoreBase64("FPTCP", "80,443");
    FilterServiceSettings.ReadStartValues();

    WriteScrambled(CfgDir.Get() + "alice.cfg", {"1;qvadult;" + std::string(168, '0')});
    CurrentUser.Set("alice");
    WriteLists({}, {});
    LoadFilters(false);
    ASSERT_TRUE(SettingsInForce().AnyCategoryEnabled);

    root_.WriteFile("opt/morvane/ip58.dat", CountryDatabase());
    auto geoIP = std::make_shared<TGeoIP>();
    geoIP->OpenDatabase(AppDir.Get() + "ip58.dat");
    GeoIP.Set(geoIP);
    CountryDatabaseOpen = true;

    StartBrowser();
    ASSERT_TRUE(StartFilter());
    Separate();
  }

  void TearDown() override {
    FilterServiceMachine::TearDown();  // the filter closes first: no handler runs any more
    // The service's state outlives the test: leave it as a fresh process has it.
    CountryDatabaseOpen = false;
    GeoIP.Set(nullptr);
    ResetFilterStore();
    FilterOn = false;
    HttpsFiltering = false;
    LastProcessName.Set("");
    CurrentUser.Set("");
    StoreText("MSTTM", std::string(168, '1'));
    StoreText("CountryList", "");
    FilterServiceSettings.ReadMSTTM();
    FilterServiceSettings.ReadCountryList();
    StoreBool("BLKON", true);
    StoreUnBlkTime(platform::Clock::Now() - std::chrono::hours(24));
    if (browser_ > 0) {
      kill(browser_, SIGKILL);
      waitpid(browser_, nullptr, 0);
    }
  }

  void WriteScrambled(const std::string& path, const TStringList& lines) {
    root_.WriteFile(path.substr(root_.Path().size()), EncodeDataBytes(ListText(lines)));
  }

  // The user's allow and block lists as the control panel leaves them, loaded.
  void WriteLists(const TStringList& allow, const TStringList& block) {
    WriteScrambled(UserDir.Get() + "QVAllow.dat", allow);
    WriteScrambled(UserDir.Get() + "QVBlock.dat", block);
    LoadFilterLists(SettingsInForce());
  }

  // A copy of a long-running system program under a name of our own, so that its path is one
  // the lists can name; the connections of the test give its process id.
  void StartBrowser() {
    browserPath_ = root_.Path() + "opt/Kids Apps/WebBrowser.exe";
    std::filesystem::create_directories(root_.Path() + "opt/Kids Apps");
    std::filesystem::copy_file("/bin/sleep", browserPath_);
    std::filesystem::permissions(browserPath_, std::filesystem::perms::owner_all);
    std::string name = "WebBrowser.exe", seconds = "600";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, browserPath_.c_str(), nullptr, nullptr, argv, environ), 0);
    browser_ = pid;
  }
  std::uint32_t Browser() const { return static_cast<std::uint32_t>(browser_); }
  const std::string& BrowserPath() const { return browserPath_; }

  talvolib::TcpRecord Connect(const char* ip, std::uint32_t processId = 0,
                              std::uint16_t port = 80) {
    if (processId == 0) processId = Browser();
    return driver_.OpenTcp({processId, Remote(ip, port), kAliceUid});
  }

  // What the activity channel received since the last look, each line checked for alice's
  // name in front and given without it.
  std::vector<std::string> UserActivityLines() {
    const std::string prefix = "(" + GetInteractiveUser() + ") ";
    EXPECT_TRUE(prefix.ends_with("\\alice) ")) << prefix;
    std::vector<std::string> lines = Drain(activity_);
    for (std::string& line : lines) {
      EXPECT_TRUE(line.starts_with(prefix)) << line;
      if (line.starts_with(prefix)) line.erase(0, prefix.size());
    }
    return lines;
  }
  std::vector<std::string> ConsoleLines() { return Drain(console_); }

  // Both channels drop a line equal to the one before it: a marker in between lets a test send
  // the same line again. Whatever arrived so far is dropped.
  void Separate() {
    SendLog("-- next --");
    SendConsoleLog("-- next --");
    Drain(activity_);
    Drain(console_);
  }

  // Store and read back, as the timers do.
  void UseCountryList(const std::string& list) {
    StoreText("CountryList", list);
    FilterServiceSettings.ReadCountryList();
  }
  void UseMasterSchedule(const std::string& week) {
    StoreText("MSTTM", week);
    FilterServiceSettings.ReadMSTTM();
  }
  // Stored, then read as the timers' next pass reads them: a connection reads no store.
  static void StoreUnBlkTime(platform::Clock::TimePoint until) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UnBlkTime",
                    Variant::Date(ToLocalDateTime(until)));
    FilterServiceSettings.ReadSuspendState();
  }
  static void StoreBLKON(bool on) {
    StoreBool("BLKON", on);
    FilterServiceSettings.ReadSuspendState();
  }

 private:
  pid_t browser_ = 0;
  std::string browserPath_;
};

}  // namespace morvane::testing
