// The private machine of the fuzzers that drive the filter service's object handlers through
// the simulated driver: alice at the console with adult content and proxies on, lists of every
// kind, every log channel to a socket nobody reads, the report server on a loopback address of
// its own, and the service's filter open on port 80. StartFilterMachine sets it up once, from
// LLVMFuzzerInitialize; each input then opens a connection of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/service/FilterEngine.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/Startup.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/simulated/SimulatedDriver.h"
#include "platform/Clock.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/Fuzzing.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane::fuzzing {

inline const char* const kAllowList = "!M goodkids.example\r\nR friendly\r\n!E .school.example\r\n";
inline const char* const kBlockList = "M blocked.example\r\nA 198.51.100.7\r\nU /forbidden/\r\n";
inline const char* const kAdultList =
    "M adultsite.example\r\nE .xxx\r\nR hotbabes\r\nR sex[yi]\r\nR alt\\.sex\r\nU /adult/\r\n"
    "U strip-?club\r\nN alt\\.games\r\n";
inline const char* const kProxiesList = "M hidemyway.example\r\nR proxy\r\n";
inline const char* const kConfigList =
    "BU /search?=/search?safe=active&\r\nBU sex+toys=cute+kittens\r\n{forbidden secret}\r\n"
    "{b?dword}\r\n";
inline const char* const kBodyWordsList = "F badword\r\nF naught[yi]\r\n";
inline const char* const kAliceSettings =
    "1;QVAdult;\r\n1;qvproxies;\r\n0;qvk12;\r\nTEXTMATCHES=3\r\n";

// Ends the run: the machine the inputs need is not there.
[[noreturn]] inline void MachineFault(const char* what) {
  std::fprintf(stderr, "filter machine: %s\n", what);
  std::exit(1);
}

// The protocol library and the driver, open with the service's handlers and rules.
class FilterChain {
 public:
  FilterChain() {
    if (!StartFilter()) MachineFault("the filter does not open");
  }
  ~FilterChain() { StopFilter(); }

  // The program whose connections the inputs make: this one, with sockets of alice (uid 1000).
  static uint32_t Browser() { return static_cast<uint32_t>(::getpid()); }
  talvolib::SimulatedDriver& driver() { return driver_; }

 private:
  talvolib::SimulatedDriver driver_{2};
  talvolib::DriverBinding binding_{DriverName(), driver_};
};

// Made after the private machine, so that the chain closes before the machine goes.
inline std::unique_ptr<FilterChain>& Chain() {
  static std::unique_ptr<FilterChain> chain;
  return chain;
}

inline void StartFilterMachine() {
  if (!platform::testing::InIsolatedNetwork()) {
    MachineFault("the filters send log datagrams: run the fuzzer in tools/isolated");
  }
  const platform::testing::TempRoot& root = platform::testing::FuzzMachine();
  root.WriteFile(
      "etc/passwd",
      "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
  platform::testing::LogOnAtConsole(root, "alice");

  static platform::testing::UdpReceiver sink;
  const auto store = [](const char* name, const Variant& value) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
  };
  StartSettingsKey();
  for (const char* port : {"LPort", "SLPort", "CPort", "QXPort"}) {
    store(port, Variant(EncodeScrambledInt(sink.Port())));
  }
  // Reports to a loopback address no test listens on: tests beside the fuzzers wait for reports
  // on the report port of 127.0.0.1.
  store("FHost", Variant(EncodeBase64("127.0.86.1")));
  store("LOGRC", Variant(false));  // no broadcasts
  store("FPTCP", Variant(EncodeBase64("80")));
  StartFoundation();
  ConsoleEnabled = true;
  AppDir.Set(root.Path() + "opt/morvane/");
  root.WriteFile("opt/morvane/.keep", "");
  platform::Clock::SetNow(platform::testing::LocalTime(2026, 3, 14, 9, 0, 0));

  QVPresent = true;
  QXPresent = false;
  HttpsFiltering = false;
  MachineID.Set("M0X7QA");
  BlockHost.Set("127.0.0.2");
  FilterServiceSettings.ReadSuspendState();
  FilterServiceSettings.ReadMSTTM();
  FilterServiceSettings.ReadCountryList();
  FilterServiceSettings.ReadStartValues();

  const auto list = [&root](const std::string& path, const std::string& text) {
    root.WriteFile(path.substr(root.Path().size()), EncodeDataBytes(text));
  };
  list(UserDir.Get() + "QVAllow.dat", kAllowList);
  list(UserDir.Get() + "QVBlock.dat", kBlockList);
  list(FiltDir.Get() + "QVAdult.dat", kAdultList);
  list(FiltDir.Get() + "qvproxies.dat", kProxiesList);
  list(FiltDir.Get() + "QVCfgs.dat", kConfigList);
  list(FiltDir.Get() + "QVBodyWords.dat", kBodyWordsList);
  list(CfgDir.Get() + "alice.cfg", kAliceSettings);
  CurrentUser.Set("alice");
  LoadFilters(false);
  if (!FilterStore.Read().Settings().AnyCategoryEnabled) {
    MachineFault("alice's settings did not load");
  }
  Chain();
}

// A new connection of alice's browser to a web server, which the filter filters. The driver
// keeps a record of every connection and the mail filter a file of every sender's contacts:
// every 1000 connections both start afresh, so that memory and files stay bounded.
inline talvolib::EndpointId OpenConnection() {
  constexpr int kConnectionsPerDriver = 1000;
  static int connections = 0;
  std::unique_ptr<FilterChain>& chain = Chain();
  if (!chain || ++connections > kConnectionsPerDriver) {
    chain.reset();
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(MailDir.Get(), ignored)) {
      std::filesystem::remove(file.path(), ignored);
    }
    chain = std::make_unique<FilterChain>();
    connections = 1;
  }
  talvolib::SimulatedDriver& driver = chain->driver();
  const talvolib::EndpointId id =
      driver
          .OpenTcp({FilterChain::Browser(),
                    talvolib::SocketAddress::FromText("93.184.216.34", 80).value(), 1000})
          .id;
  platform::testing::FuzzRequire(driver.Tcp(id).outcome == talvolib::TcpOutcome::kFiltered,
                                 "the machine's connections are filtered");
  return id;
}

inline talvolib::SimulatedDriver& Driver() {
  return Chain()->driver();
}

}  // namespace morvane::fuzzing
