/*
 * Checks how TFilterServiceSettings reads, defaults, normalizes and writes back its values in the
 * registry under SettingsKeyPath(). Each Reading pairs a value's name and optional subkey with a
 * lambda that runs one of the settings' read routines on a fresh object and renders what it then
 * holds as text. The table tests store or delete a value, run the reading, and compare both the
 * held text and what the registry holds afterwards, so write-back is checked alongside decoding.
 * Separate tests cover the scrambled counters, explicit writes, the suspension end time, the FTI
 * range and which key is used.
 */
#include "filtersvc/state/FilterServiceSettings.h"

#include <bit>
#include <climits>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/LocalDateTime.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Registry.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using platform::RegRoot;
using platform::RegStatus;
using platform::RegValue;
using Settings = TFilterServiceSettings;

// The port list a missing FPTCP yields before 8080 and 4343 are appended, as the first table test
// expects.
const std::string kDefaultPorts = "80,81,21,443,25,110,587,119,53";

// Booleans become "true" or "false" so every reading returns one string type and can share one
// comparison.
std::string Flag(bool value) {
  return value ? "true" : "false";
}

// One value as one routine reads it: what the service then holds, as text.
struct Reading {
  // Used only in SCOPED_TRACE to name the routine the lambda calls; it is never passed to the
  // settings.
  const char* routine;
  const char* name;
  const char* subkey;  // nullptr: the settings key itself
  // Called on a freshly built Settings, so each case's result depends on the registry and not on
  // state held from an earlier case.
  std::function<std::string(Settings&)> read;
};

const Reading kNetWaitTime{"start", "NetWaitTime", nullptr,
                           [](Settings& s) { return std::to_string(s.ReadNetWaitTime()); }};
const Reading kBLKONAtStart{"start", "BLKON", nullptr,
                            [](Settings& s) { return Flag(s.ReadBLKONAtStart()); }};
const Reading kDoLogging{"start", "DoLogging", "QX",
                         [](Settings& s) { return Flag(s.ReadQXDoLogging()); }};
// Reads with the start's argument of true, then reports BLKSSL() rather than the read's return,
// since the value held afterwards is what is compared.
const Reading kBLKSSLAtStart{"start", "BLKSSL", nullptr, [](Settings& s) {
                               s.ReadBLKSSLAtStart(true);
                               return Flag(s.BLKSSL());
                             }};
// The start's block of values.
Reading Start(const char* name, std::function<std::string(Settings&)> held) {
  // Every reading built here calls ReadStartValues, which reads the whole start block; only the
  // named value's held result and stored form are compared.
  return {"start", name, nullptr, [held](Settings& s) {
            s.ReadStartValues();
            return held(s);
          }};
}
const Reading kBLKFS = Start("BLKFS", [](Settings& s) { return Flag(s.BLKFS()); });
const Reading kLOGALL = Start("LOGALL", [](Settings& s) { return Flag(s.LOGALL()); });
const Reading kLOGRC = Start("LOGRC", [](Settings& s) { return Flag(s.LOGRC()); });
const Reading kRDBL = Start("RDBL", [](Settings& s) { return Flag(s.RDBL()); });
// RDADD lands in the global BlockHost rather than a Settings member, so the lambda ignores the
// object and reads the global after ReadStartValues.
const Reading kRDADD = Start("RDADD", [](Settings&) { return BlockHost.Get(); });
// ADADD is likewise observed through the global AdHost; the tables expect BuiltInAdHost whether
// ADADD is missing or holds other text.
const Reading kADADD = Start("ADADD", [](Settings&) { return AdHost.Get(); });
const Reading kRDSS = Start("RDSS", [](Settings& s) { return Flag(s.RDSS()); });
const Reading kRDDNS = Start("RDDNS", [](Settings& s) { return Flag(s.RDDNS()); });
const Reading kRDDNSSVR4 = Start("RDDNSSVR4", [](Settings& s) { return s.RDDNSSVR4(); });
const Reading kRDDNSSVR6 = Start("RDDNSSVR6", [](Settings& s) { return s.RDDNSSVR6(); });
const Reading kFPTCP = Start("FPTCP", [](Settings& s) { return s.FilteredPorts(); });
const Reading kBPTCP = Start("BPTCP", [](Settings& s) { return s.BlockedPorts(); });
const Reading kLOCALDNSTTL =
    Start("LOCALDNSTTL", [](Settings& s) { return std::to_string(s.LOCALDNSTTL()); });
const Reading kNODNSFLT = Start("NODNSFLT", [](Settings& s) { return Flag(s.NODNSFLT()); });
// Read on its own rather than through the start block, returning the port as text.
const Reading kRDDNSSVRPORT{"start", "RDDNSSVRPORT", nullptr,
                            [](Settings& s) { return s.ReadRDDNSSVRPORT(); }};
const Reading kFTIAtStart{"start", "FTI", nullptr,
                          [](Settings& s) { return std::to_string(s.ReadFTIAtStart()); }};
// Blocked and Allowed live under the QX subkey; ReadQXCounters returns both and each reading keeps
// one.
const Reading kQXBlocked{"start", "Blocked", "QX",
                         [](Settings& s) { return std::to_string(s.ReadQXCounters().Blocked); }};
const Reading kQXAllowed{"start", "Allowed", "QX",
                         [](Settings& s) { return std::to_string(s.ReadQXCounters().Allowed); }};

const Reading kRLD{"timer", "RLD", nullptr, [](Settings& s) { return Flag(s.ReadRLD()); }};
// The 15 s pass re-reads a smaller block; the first table expects it to write nothing back for a
// missing value, unlike the start.
Reading Pass(const char* name, std::function<std::string(Settings&)> held) {
  return {"15 s", name, nullptr, [held](Settings& s) {
            s.ReadPassValues();
            return held(s);
          }};
}
const Reading kPassLOGALL = Pass("LOGALL", [](Settings& s) { return Flag(s.LOGALL()); });
const Reading kPassRDBL = Pass("RDBL", [](Settings& s) { return Flag(s.RDBL()); });
const Reading kPassRDADD = Pass("RDADD", [](Settings&) { return BlockHost.Get(); });
const Reading kPassBLKSSL{"15 s", "BLKSSL", nullptr,
                          [](Settings& s) { return Flag(s.ReadBLKSSL()); }};
const Reading kRELOADRDDNS{"15 s", "RELOADRDDNS", nullptr,
                           [](Settings& s) { return Flag(s.ReadRELOADRDDNS()); }};
Reading Reload(const char* name, std::function<std::string(Settings&)> held) {
  return {"redirect reload", name, nullptr, [held](Settings& s) {
            s.ReadRedirectOnReload();
            return held(s);
          }};
}
const Reading kReloadRDDNS = Reload("RDDNS", [](Settings& s) { return Flag(s.RDDNS()); });
const Reading kReloadRDDNSSVR4 = Reload("RDDNSSVR4", [](Settings& s) { return s.RDDNSSVR4(); });
const Reading kReloadRDDNSSVR6 = Reload("RDDNSSVR6", [](Settings& s) { return s.RDDNSSVR6(); });
const Reading kReloadRDDNSSVRPORT =
    Reload("RDDNSSVRPORT", [](Settings& s) { return s.RDDNSSVRPORT(); });
const Reading kFTI{"minute", "FTI", nullptr,
                   [](Settings& s) { return std::to_string(s.ReadFTI()); }};
const Reading kMSTTM{"2 s", "MSTTM", nullptr, [](Settings& s) { return s.ReadMSTTM(); }};
// The tables expect the list to be held upper-cased ("cn,Ru" becomes "CN,RU") while the registry
// keeps the text as stored.
const Reading kCountryList{"15 s", "CountryList", nullptr,
                           [](Settings& s) { return s.ReadCountryList(); }};
// The connect-time BLKON goes through ReadSuspendState; missing, it holds true and nothing is
// stored.
const Reading kBLKON{"connect", "BLKON", nullptr, [](Settings& s) {
                       s.ReadSuspendState();
                       return Flag(s.BLKON());
                     }};

class FilterServiceSettingsTest : public ::testing::Test {
 protected:
  // StartSettingsKey runs before every test, so SettingsKeyPath() is set before any Key() call.
  void SetUp() override { StartSettingsKey(); }

  // A null subkey means the settings key itself; otherwise the subkey is joined with a backslash,
  // so "QX" gives SettingsKeyPath() + "\\QX".
  static std::string Key(const char* subkey) {
    return subkey == nullptr ? SettingsKeyPath() : SettingsKeyPath() + "\\" + subkey;
  }
  // Any status other than Ok counts as missing, so a deleted value compares equal to std::nullopt
  // in the expectations.
  static std::optional<RegValue> Stored(const char* name, const char* subkey = nullptr) {
    RegValue value;
    if (platform::Registry::Machine().ReadValue(RegRoot::LocalMachine, Key(subkey), name, value) !=
        RegStatus::Ok) {
      return std::nullopt;
    }
    return value;
  }
  // Writes and deletes go straight to the machine registry, not through the settings class, so a
  // case's starting state does not depend on the code under test.
  static void Store(const char* name, const RegValue& value, const char* subkey = nullptr) {
    platform::Registry::Machine().WriteValue(RegRoot::LocalMachine, Key(subkey), name, value);
  }
  static void Delete(const char* name, const char* subkey = nullptr) {
    platform::Registry::Machine().DeleteValue(RegRoot::LocalMachine, Key(subkey), name);
  }

  platform::testing::TempRoot root_;
};

// Text values such as RDADD and RDDNSSVR4 are stored as the Base64 of their text, so expected
// registry contents are built the same way.
RegValue Base64(std::string_view text) {
  return RegValue::String(EncodeBase64(text));
}

TEST_F(FilterServiceSettingsTest, MissingValuesGiveTheirDefaultsAndOnlySomeAreWrittenBack) {
  struct Case {
    Reading reading;
    std::string held;
    std::optional<RegValue> stored;  // nothing: the value stays missing
  };
  // Example rows: a missing NetWaitTime is held as "30" and Dword(30) is written back; a missing
  // FPTCP is held as kDefaultPorts plus ",8080,4343" and nothing is stored.
  const Case cases[] = {
      {kNetWaitTime, "30", RegValue::Dword(30)},
      {kBLKONAtStart, "true", RegValue::Dword(1)},
      {kDoLogging, "false", std::nullopt},
      {kBLKSSLAtStart, "true", RegValue::Dword(1)},
      {kBLKFS, "false", RegValue::Dword(0)},
      {kLOGALL, "false", RegValue::Dword(0)},
      {kLOGRC, "true", RegValue::Dword(1)},
      {kRDBL, "true", RegValue::Dword(1)},
      {kRDADD, DefaultBlockPageHost, Base64(DefaultBlockPageHost)},
      {kADADD, BuiltInAdHost, std::nullopt},
      {kRDSS, "false", RegValue::Dword(0)},
      {kRDDNS, "false", RegValue::Dword(0)},
      {kRDDNSSVR4, "1.1.1.1", Base64("1.1.1.1")},
      {kRDDNSSVR6, "", RegValue::String("")},
      {kFPTCP, kDefaultPorts + ",8080,4343", std::nullopt},
      {kBPTCP, "", std::nullopt},
      {kLOCALDNSTTL, "10", RegValue::Dword(10)},
      {kNODNSFLT, "true", RegValue::Dword(1)},
      {kRDDNSSVRPORT, "53", std::nullopt},
      {kFTIAtStart, "30", RegValue::Dword(30)},
      {kQXBlocked, "1", std::nullopt},
      {kQXAllowed, "1", std::nullopt},
      {kRLD, "false", std::nullopt},
      {kPassLOGALL, "false", std::nullopt},
      {kPassRDBL, "true", std::nullopt},
      {kPassRDADD, DefaultBlockPageHost, std::nullopt},
      {kPassBLKSSL, "true", std::nullopt},
      {kRELOADRDDNS, "false", std::nullopt},
      // A deleted RDDNS read by a redirect reload turns redirection on.
      {kReloadRDDNS, "true", std::nullopt},
      {kReloadRDDNSSVR4, "1.1.1.2", std::nullopt},
      {kReloadRDDNSSVR6, "", std::nullopt},
      {kReloadRDDNSSVRPORT, "53", std::nullopt},
      {kFTI, "30", std::nullopt},
      {kMSTTM, std::string(168, '1'), std::nullopt},
      {kCountryList, "", std::nullopt},
      {kBLKON, "true", std::nullopt},
  };
  for (const Case& c : cases) {
    const Reading& r = c.reading;
    SCOPED_TRACE(std::string(r.routine) + " " + r.name);
    // Deleting first makes the read see a missing value even when an earlier case of the same
    // name, such as kLOGALL before kPassLOGALL, stored one.
    Delete(r.name, r.subkey);
    Settings settings;
    EXPECT_EQ(r.read(settings), c.held);
    // std::nullopt in the table means the read must not have written its default back.
    EXPECT_EQ(Stored(r.name, r.subkey), c.stored);
    Delete(r.name, r.subkey);
  }
}

TEST_F(FilterServiceSettingsTest, StoredValuesAreDecodedAndWrittenBackByTheirRule) {
  struct Case {
    Reading reading;
    RegValue before;
    std::string held;
    RegValue after;
  };
  const RegValue host = Base64("my.host");
  // Each row gives the registry value before the read, the held text, and the value after; LOGALL
  // Dword(7) is held as true and rewritten as Dword(1) at start, and RELOADRDDNS Dword(5) likewise
  // becomes Dword(1).
  const Case cases[] = {
      {kNetWaitTime, RegValue::Dword(5), "5", RegValue::Dword(5)},
      // A value of the wrong kind is missing: the default is read and, at start, stored.
      {kNetWaitTime, RegValue::String("7"), "30", RegValue::Dword(30)},
      // Past an hour of attempts the default is used; the stored value stays as it is.
      {kNetWaitTime, RegValue::Dword(0), "0", RegValue::Dword(0)},
      {kNetWaitTime, RegValue::Dword(3600), "3600", RegValue::Dword(3600)},
      {kNetWaitTime, RegValue::Dword(3601), "30", RegValue::Dword(3601)},
      {kNetWaitTime, RegValue::Dword(0x7FFFFFFF), "30", RegValue::Dword(0x7FFFFFFF)},
      {kBLKONAtStart, RegValue::String("0"), "true", RegValue::Dword(1)},
      {kBLKONAtStart, RegValue::Dword(0), "false", RegValue::Dword(0)},
      {kBLKON, RegValue::Dword(0), "false", RegValue::Dword(0)},
      {kDoLogging, RegValue::Dword(1), "true", RegValue::Dword(1)},
      // Every start stores BLKSSL as true.
      {kBLKSSLAtStart, RegValue::Dword(0), "true", RegValue::Dword(1)},
      {kPassBLKSSL, RegValue::Dword(0), "false", RegValue::Dword(0)},
      {kLOGALL, RegValue::Dword(7), "true", RegValue::Dword(1)},
      {kPassLOGALL, RegValue::Dword(1), "true", RegValue::Dword(1)},
      {kLOGRC, RegValue::Dword(0), "false", RegValue::Dword(0)},
      // The start writes back the Base64 of the decoded text; the 15 s pass writes nothing.
      {kRDADD, RegValue::String("bXkuaG9zdA==xy"), "my.host", host},
      {kPassRDADD, RegValue::String("bXkuaG9zdA==xy"), "my.host",
       RegValue::String("bXkuaG9zdA==xy")},
      {kADADD, Base64("ads.other"), BuiltInAdHost, Base64("ads.other")},
      {kRDSS, RegValue::Dword(1), "true", RegValue::Dword(1)},
      {kRDDNS, RegValue::Dword(1), "true", RegValue::Dword(1)},
      {kReloadRDDNS, RegValue::Dword(0), "false", RegValue::Dword(0)},
      {kRDDNSSVR4, Base64("9.9.9.9"), "9.9.9.9", Base64("9.9.9.9")},
      {kRDDNSSVR4, Base64(""), "", Base64("")},  // blank: the filtering DNS host is used
      {kReloadRDDNSSVR4, Base64("9.9.9.9:5353"), "9.9.9.9:5353", Base64("9.9.9.9:5353")},
      {kRDDNSSVR6, RegValue::String("2001:db8::1"), "2001:db8::1", RegValue::String("2001:db8::1")},
      {kRDDNSSVRPORT, Base64("5353"), "5353", Base64("5353")},
      // 8080 and 4343 are filtered whatever FPTCP holds.
      {kFPTCP, RegValue::String(""), ",8080,4343", RegValue::String("")},
      {kFPTCP, Base64("80"), "80,8080,4343", Base64("80")},
      {kBPTCP, Base64("25,110"), "25,110", Base64("25,110")},
      {kLOCALDNSTTL, RegValue::Dword(60), "60", RegValue::Dword(60)},
      {kNODNSFLT, RegValue::Dword(0), "false", RegValue::Dword(0)},
      {kFTIAtStart, RegValue::Dword(10), "10", RegValue::Dword(10)},
      {kFTI, RegValue::Dword(10), "10", RegValue::Dword(10)},
      {kQXBlocked, RegValue::Dword(42), "42", RegValue::Dword(42)},
      {kRLD, RegValue::Dword(1), "true", RegValue::Dword(1)},
      {kRELOADRDDNS, RegValue::Dword(5), "true", RegValue::Dword(1)},
      {kRELOADRDDNS, RegValue::Dword(0), "false", RegValue::Dword(0)},
      {kMSTTM, RegValue::String("0101"), "0101", RegValue::String("0101")},
      {kCountryList, RegValue::String("cn,Ru"), "CN,RU", RegValue::String("cn,Ru")},
  };
  for (const Case& c : cases) {
    const Reading& r = c.reading;
    // before.data is in the trace so rows sharing a routine and name, such as the six NetWaitTime
    // rows, can be told apart.
    SCOPED_TRACE(std::string(r.routine) + " " + r.name + " " + c.before.data);
    Store(r.name, c.before, r.subkey);
    Settings settings;
    EXPECT_EQ(r.read(settings), c.held);
    // An after equal to before means the read left the value alone, as for NetWaitTime 3601 and
    // 0x7FFFFFFF, which are held as 30 but not overwritten.
    EXPECT_EQ(Stored(r.name, r.subkey), c.after);
    Delete(r.name, r.subkey);
  }
}

TEST_F(FilterServiceSettingsTest, CountersRestartAtZeroAndAreScrambledAtEveryWrite) {
  // Nonzero counters are stored first so that the start's reset to zero can be observed.
  Store("STA", RegValue::String(EncodeScrambledInt(1234)));
  Store("STB", RegValue::String(EncodeScrambledInt(99)));
  Settings settings;
  settings.ReadStartValues();
  for (const char* name : {"STA", "STB"}) {
    // Counters are stored as scrambled text, and DecodeScrambledInt turns them back into numbers.
    const std::string text = Stored(name)->data;
    EXPECT_EQ(DecodeScrambledInt(text), 0) << name;
    // The test requires the encoded zero to contain no '0' character at all.
    EXPECT_EQ(text.find('0'), std::string::npos) << name;
  }
  // STA takes the first argument and STB the second: 17 and 3 here.
  settings.WriteCounters(17, 3);
  const std::string allowed = Stored("STA")->data;
  EXPECT_EQ(DecodeScrambledInt(allowed), 17);
  EXPECT_EQ(DecodeScrambledInt(Stored("STB")->data), 3);
  // The same pair written again must give different STA text that still decodes to 17, so each
  // write scrambles afresh.
  settings.WriteCounters(17, 3);
  EXPECT_NE(Stored("STA")->data, allowed);
  EXPECT_EQ(DecodeScrambledInt(Stored("STA")->data), 17);
}

TEST_F(FilterServiceSettingsTest, WrittenValues) {
  Settings settings;
  // WriteRLD both stores a Dword of 1 or 0 and updates the held RLD().
  settings.WriteRLD(true);
  EXPECT_EQ(Stored("RLD"), RegValue::Dword(1));
  EXPECT_TRUE(settings.RLD());
  settings.WriteRLD(false);
  EXPECT_EQ(Stored("RLD"), RegValue::Dword(0));

  settings.WriteFTI(10);
  EXPECT_EQ(Stored("FTI"), RegValue::Dword(10));
  EXPECT_EQ(settings.FTI(), 10);

  // The ad blocker's counters are never stored below 1.
  settings.WriteQXCounters({0, -5});
  EXPECT_EQ(Stored("Blocked", "QX"), RegValue::Dword(1));
  EXPECT_EQ(Stored("Allowed", "QX"), RegValue::Dword(1));
  // The pair is Blocked first, Allowed second, as {7, 9} shows.
  settings.WriteQXCounters({7, 9});
  EXPECT_EQ(Stored("Blocked", "QX"), RegValue::Dword(7));
  EXPECT_EQ(Stored("Allowed", "QX"), RegValue::Dword(9));

  // A static write outside the settings key: MaxCacheTtl under DnsCacheParametersKey, checked as
  // Dword(86400).
  Settings::WriteMaxCacheTtl();
  RegValue ttl;
  ASSERT_EQ(platform::Registry::Machine().ReadValue(RegRoot::LocalMachine, DnsCacheParametersKey,
                                                    "MaxCacheTtl", ttl),
            RegStatus::Ok);
  EXPECT_EQ(ttl, RegValue::Dword(86400));
}

TEST_F(FilterServiceSettingsTest, UnBlkTimeIsTheEndOfASuspension) {
  // Now is cut to whole seconds and frozen with SetNow, so times built from it can be compared
  // exactly after they pass through the stored local date.
  const auto now = std::chrono::floor<std::chrono::seconds>(platform::Clock::Now());
  platform::Clock::SetNow(now);
  // UnBlkTime is stored as a date variant holding a double, unlike the Dword and String values
  // elsewhere.
  const auto storeDate = [](double dateTime) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UnBlkTime", Variant::Date(dateTime));
  };
  Settings settings;

  // The fallback for a missing value, now minus 24 hours, is always already past.
  settings.ReadSuspendState();  // missing: a day ago, so not suspended, and not stored
  EXPECT_EQ(settings.UnBlkTime(), now - std::chrono::hours(24));
  EXPECT_EQ(Stored("UnBlkTime"), std::nullopt);

  // Half an hour ahead is returned exactly and lies after Clock::Now(), so the suspension is still
  // running.
  const auto inHalfAnHour = now + std::chrono::minutes(30);
  storeDate(ToLocalDateTime(inHalfAnHour));
  settings.ReadSuspendState();
  EXPECT_EQ(settings.UnBlkTime(), inHalfAnHour);
  EXPECT_GT(settings.UnBlkTime(), platform::Clock::Now());

  // An end in the past is kept as stored too; it simply lies before now.
  const auto aMinuteAgo = now - std::chrono::minutes(1);
  storeDate(ToLocalDateTime(aMinuteAgo));
  settings.ReadSuspendState();
  EXPECT_EQ(settings.UnBlkTime(), aMinuteAgo);

  // A stored value that is no date counts as missing.
  for (const RegValue& damaged : {RegValue::Dword(1), RegValue::Binary("1234"),
                                  RegValue::Binary(std::string(8, '\xFF')) /* NaN */}) {
    // A Dword, four bytes of binary and eight bytes of 0xFF all fall back to now minus 24 hours;
    // the size in the message tells the rows apart.
    Store("UnBlkTime", damaged);
    settings.ReadSuspendState();
    EXPECT_EQ(settings.UnBlkTime(), now - std::chrono::hours(24)) << damaged.data.size();
  }
  // A double that is a valid number but far beyond any reachable time is rejected as well.
  storeDate(1e300);
  settings.ReadSuspendState();
  EXPECT_EQ(settings.UnBlkTime(), now - std::chrono::hours(24));

  // At most a day ahead: a later end would keep filtering off for as long as it says.
  const auto inADay = now + std::chrono::hours(24);
  // Exactly 24 hours ahead is accepted; one second more, or 3650 days, falls back.
  storeDate(ToLocalDateTime(inADay));
  settings.ReadSuspendState();
  EXPECT_EQ(settings.UnBlkTime(), inADay);
  for (const std::chrono::seconds ahead :
       {std::chrono::seconds(std::chrono::hours(24)) + std::chrono::seconds(1),
        std::chrono::seconds(std::chrono::hours(24 * 3650))}) {
    storeDate(ToLocalDateTime(now + ahead));
    settings.ReadSuspendState();
    EXPECT_EQ(settings.UnBlkTime(), now - std::chrono::hours(24)) << ahead.count();
  }
}

TEST_F(FilterServiceSettingsTest, AnFTIOutsideItsRangeStartsTheDefaultPeriod) {
  // Stored values pass through a uint32 cast, so -1 and INT_MIN arrive as their 32-bit patterns; 1
  // to kReportMinutes.high are taken, every other value gives 30.
  const struct {
    int32_t stored;
    int32_t taken;
  } cases[] = {
      {1, 1},
      {30, 30},
      {kReportMinutes.high, kReportMinutes.high},
      {0, 30},
      {-1, 30},
      {kReportMinutes.high + 1, 30},
      {INT_MIN, 30},
      {INT_MAX, 30},
  };
  // One Settings object serves every row, so FTI() must follow the latest read rather than keep an
  // earlier value.
  Settings settings;
  for (const auto& c : cases) {
    Store("FTI", RegValue::Dword(static_cast<uint32_t>(c.stored)));
    EXPECT_EQ(settings.ReadFTIAtStart(), c.taken) << c.stored;
    EXPECT_EQ(settings.FTI(), c.taken) << c.stored;
  }
}

TEST_F(FilterServiceSettingsTest, ValuesLiveUnderThisInstallsKey) {
  // A key outside SettingsKeyPath() holding NetWaitTime 3.
  const std::string otherKey = "SOFTWARE\\Classes\\CLSID\\{other}\\TALVO";
  WriteRegVariant(HKEY_LOCAL_MACHINE, otherKey, "NetWaitTime", Variant(3));
  Settings settings;
  // The other key's 3 is not read: the default 30 comes back and is written under this install's
  // key, while the other key keeps its 3.
  EXPECT_EQ(settings.ReadNetWaitTime(), 30);
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, otherKey, "NetWaitTime", Variant(0)).AsInteger(), 3);
  EXPECT_EQ(Stored("NetWaitTime"), RegValue::Dword(30));
}

}  // namespace
}  // namespace morvane
