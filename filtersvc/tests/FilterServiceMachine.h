// A private machine for in-process tests of the filter service: its own root, settings whose
// log channels point at receivers of the test, a console channel switched on, a program folder
// of its own, and the simulated driver bound under the name the engine asks for. The clock is
// frozen, so the start's one-second waits run at once.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "filtersvc/service/FilterEngine.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/FlogFunctions.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QXLogger.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/Startup.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/simulated/SimulatedDriver.h"
#include "platform/Clock.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane::testing {

using namespace std::chrono_literals;

inline void StoreBool(const char* name, bool value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
}
inline void StoreInt(const char* name, int32_t value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
}
inline void StoreText(const char* name, const std::string& value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
}
inline void StoreBase64(const char* name, const std::string& value) {
  StoreText(name, EncodeBase64(value));
}
// The stored value as the type of the default; the default when there is none of that type.
inline bool StoredBool(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(false)).AsBoolean();
}
inline int32_t StoredInt(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(int32_t{-1}))
      .AsInteger();
}
inline std::string StoredText(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("")).AsString();
}

// A datagram as text: gzip members unpacked, plain ones (the ad-blocker copies) as they are.
inline std::string DatagramText(const std::string& datagram) {
  try {
    return GzipDecompress(datagram);
  } catch (const EGzipError&) {
    return datagram;
  }
}

// Every datagram that has arrived, in order; the senders ran in this process, so what was sent
// is there already.
inline std::vector<std::string> Drain(platform::testing::UdpReceiver& receiver) {
  std::vector<std::string> texts;
  while (std::optional<std::string> datagram = receiver.Receive(150ms)) {
    texts.push_back(DatagramText(*datagram));
  }
  return texts;
}

// The texts of the debug log's lines, after "(program) - ".
inline std::vector<std::string> DebugLines() {
  std::vector<std::string> texts;
  const std::string content = platform::testing::ReadFile(DebugLogDir.Get() + "QVDebug.txt");
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = content.substr(start, end - start);
    const size_t text = line.find(") - ");
    texts.push_back(text == std::string::npos ? line : line.substr(text + 4));
  }
  return texts;
}

// The simulated driver, able to refuse its next starts as a driver that cannot be opened does.
class TestDriver : public talvolib::SimulatedDriver {
 public:
  void RefuseStarts(int count, talvolib::Status status) {
    refusals_ = count;
    refusal_ = status;
  }
  int Starts() const { return starts_; }

  talvolib::Status Start(const talvolib::DriverEventTable& events) override {
    ++starts_;
    if (refusals_ > 0) {
      --refusals_;
      return refusal_;
    }
    return SimulatedDriver::Start(events);
  }

 private:
  std::atomic<int> starts_{0};
  std::atomic<int> refusals_{0};
  std::atomic<talvolib::Status> refusal_{talvolib::Status::kFail};
};

inline std::uint16_t NetworkPort(std::uint16_t port) {
  return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

inline talvolib::Rule PortRule(std::int32_t protocol, std::int32_t direction, std::uint16_t port,
                               std::uint32_t flag) {
  talvolib::Rule rule{};
  rule.protocol = protocol;
  rule.direction = direction;
  rule.remotePort = NetworkPort(port);
  rule.filteringFlag = flag;
  return rule;
}

// The rule list of an open filter, head first: the DNS and blocked UDP rules, then (not for
// the ad blocker) loopback allowed, the filtered ports (filter and announce connect requests),
// the blocked ports, the rest of TCP allowed.
inline std::vector<talvolib::Rule> ExpectedRules(bool adBlocker,
                                                 const std::vector<std::uint16_t>& filtered,
                                                 const std::vector<std::uint16_t>& blocked) {
  using namespace talvolib;
  std::vector<Rule> rules = {
      PortRule(kProtocolUdp, kDirectionIn, 53, 2), PortRule(kProtocolUdp, kDirectionAny, 53, 2),
      PortRule(kProtocolUdp, kDirectionAny, 443, 1), PortRule(kProtocolUdp, kDirectionAny, 80, 1),
      PortRule(kProtocolUdp, kDirectionAny, 0, 0)};
  if (adBlocker) return rules;
  Rule loopback{};
  loopback.ipFamily = kFamilyIPv4;
  loopback.remoteIpAddress = {127, 0, 0, 1};
  loopback.remoteIpAddressMask = {255, 0, 0, 0};
  rules.push_back(loopback);
  for (std::uint16_t port : filtered) rules.push_back(PortRule(kProtocolTcp, 3, port, 18));
  for (std::uint16_t port : blocked) rules.push_back(PortRule(kProtocolTcp, 3, port, 1));
  rules.push_back(PortRule(kProtocolTcp, 3, 0, 0));
  return rules;
}

class FilterServiceMachine : public ::testing::Test {
 protected:
  static constexpr const char* kActivityPrefix = "(System) ";

  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) {
      GTEST_SKIP() << "serves DNS on port 53: needs tools/isolated";
    }
    root_.WriteFile("etc/passwd",
                    "root:x:0:0:root:/root:/bin/bash\n"
                    "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n");

    StartSettingsKey();
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                    Variant(EncodeScrambledInt(activity_.Port())));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                    Variant(EncodeScrambledInt(console_.Port())));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "QXPort",
                    Variant(EncodeScrambledInt(qx_.Port())));
    StoreBool("LOGRC", false);  // no broadcasts to the remote console's port
    StartFoundation();
    ConsoleEnabled = true;
    LogAccess = true;  // as the service sets it while LOGALL is unset
    AppDir.Set(root_.Path() + "opt/morvane/");
    root_.WriteFile("opt/morvane/.keep", "");
    platform::Clock::SetNow(platform::testing::LocalTime(2026, 3, 14, 9, 0, 0));
    ListsInForce = false;  // as in a service that has just started
  }

  void TearDown() override {
    StopFilter();
    StopLoggerUDP();
    StopFlogFunctions();
    StopQXLogger();
  }

  // Activity lines, without the user's name that every one of them starts with.
  std::vector<std::string> ActivityLines() {
    std::vector<std::string> lines = Drain(activity_);
    for (std::string& line : lines) {
      EXPECT_EQ(line.rfind(kActivityPrefix, 0), 0u) << line;
      if (line.rfind(kActivityPrefix, 0) == 0) line.erase(0, std::string(kActivityPrefix).size());
    }
    return lines;
  }

  static void ResetDebugLog() { std::filesystem::remove(DebugLogDir.Get() + "QVDebug.txt"); }

  void WriteResolvConf(const std::string& server) {
    root_.WriteFile("etc/resolv.conf", server.empty() ? "" : "nameserver " + server + "\n");
  }
  void Touch(const std::string& relativeToAppDir) {
    root_.WriteFile("opt/morvane/" + relativeToAppDir, "");
  }

  platform::testing::TempRoot root_;
  platform::testing::UdpReceiver activity_, console_, qx_;
  TestDriver driver_;
  talvolib::DriverBinding binding_{DriverName(), driver_};

 private:
};

}  // namespace morvane::testing
