/*
 * Checks how the settings identity is derived and kept. The settings GUID is built from the
 * install ID, the install ID is created once in the registry and reused, the machine ID comes from
 * adapter addresses or a stored MUID value, and the local DNS server is read from resolv.conf.
 * Each test that touches files or the registry works under its own TempRoot.
 */
#include "foundation/SettingsKey.h"

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "foundation/RegFun.h"
#include "foundation/conIPConfig.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// True only when MORVANE_ISOLATED is exactly "1"; the test that needs the namespace's adapter
// skips otherwise.
bool InNamespace() {
  const char* isolated = std::getenv("MORVANE_ISOLATED");
  return isolated != nullptr && std::string(isolated) == "1";
}

TEST(SettingsKey, SettingsGuidKeepsTheLastFourGroups) {
  // The first group of eight hex digits is replaced by a fixed one, and the last four groups are
  // kept as given.
  EXPECT_EQ(MakeSettingsGUID("{12345678-ABCD-EF01-2345-6789ABCDEF01}"),
            "{519B1951-ABCD-EF01-2345-6789ABCDEF01}");
  // A text too short to hold the later groups yields only the fixed opening group, with no closing
  // brace.
  EXPECT_EQ(MakeSettingsGUID("short"), "{519B1951");
}

TEST(SettingsKey, FirstStartCreatesTheInstallIdAndLaterStartsKeepIt) {
  platform::testing::TempRoot root;
  // Before the first start there is no GUID, so the getter returns an empty string rather than
  // making one.
  EXPECT_EQ(GetSettingsGUID(), "");
  StartSettingsKey();
  const std::string id = InstallID;
  EXPECT_TRUE(std::regex_match(
      id, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
      << id;
  EXPECT_EQ(SettingsGUID, MakeSettingsGUID(id));
  EXPECT_EQ(SettingsKeyPath(), "SOFTWARE\\Classes\\CLSID\\" + SettingsGUID + "\\TALVO");

  // Clearing the in-memory ID makes the second start read the stored ID18 value back instead of
  // creating a new one.
  InstallID.clear();
  StartSettingsKey();
  EXPECT_EQ(InstallID, id);
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, InstallIDKey, "ID18", Variant("")).AsString(), id);
}

TEST(SettingsKey, MachineIdIsTheBase36FormOfTheFirstLongAddress) {
  struct Case {
    std::vector<std::string> addresses;
    std::string expected;
  };
  // The first address longer than 15 characters counts, its hex digits read as one number and
  // written in base 36. If none is that long, the last address counts, so 00-00-00-02 gives "2".
  // No adapters give an empty ID.
  const Case cases[] = {
      {{"00-1A-2B-3C-4D-5E", "02-00-5E-10-00-01"}, "1FMSSO66"},
      {{"00-00-00-00", "00-1A-2B-3C-4D-5E"}, "1FMSSO66"},  // short texts are passed over
      {{"00-00-00-01", "00-00-00-02"}, "2"},               // else the last one counts
      {{"00-00-00-00-00-00"}, "0"},
      {{"FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF"}, "7OIYLPIMJG5U2CA1YPR"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    TconIPConfig config;
    for (const std::string& address : c.addresses) {
      config.Adapters.push_back(std::make_unique<TconAdapterInfo>());
      config.Adapters.back()->Address = address;
    }
    EXPECT_EQ(MachineIDFromAdapters(config), c.expected) << testing::PrintToString(c.addresses);
  }
}

TEST(SettingsKey, StoredMachineIdWinsAndIsWrittenBack) {
  if (!InNamespace()) GTEST_SKIP() << "needs the test namespace's adapter";
  platform::testing::TempRoot root;
  StartSettingsKey();
  EXPECT_EQ(GetMachineID(), "S2XX8EF5");  // 02-00-5E-10-00-01
  // A MUID value written to the settings key takes precedence over the adapter-derived ID.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "MUID", Variant("ABC"));
  EXPECT_EQ(GetMachineID(), "ABC");
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "MUID", Variant("")).AsString(),
            "ABC");
}

TEST(SettingsKey, LocalDnsServerIsTheFirstValidAddress) {
  platform::testing::TempRoot root;
  // IPv6 entries are passed over, and the first IPv4 nameserver wins over later ones.
  root.WriteFile("etc/resolv.conf",
                 "nameserver fe80::1\nnameserver 127.0.0.53\nnameserver 10.1.1.1\n");
  EXPECT_EQ(GetLocalDNSServer(), "127.0.0.53");
  root.WriteFile("etc/resolv.conf", "nameserver ::1\n");
  // With no usable address the result is empty rather than an error.
  EXPECT_EQ(GetLocalDNSServer(), "");
}

}  // namespace
}  // namespace morvane
