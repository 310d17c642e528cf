/*
 * Checks the start-up of the DOM settings. Each test runs against its own TempRoot. On a first
 * start the key gets default values. Stored values are kept, a value of the wrong kind is replaced
 * by its default, and an RVHost value overrides DOMHost. The loaded values also land in
 * BvDomValues.
 */
#include "foundation/BvDomCheck.h"

#include <optional>

#include <gtest/gtest.h>

#include "foundation/QVPWStuf.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/Startup.h"
#include "platform/Registry.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using platform::RegRoot;
using platform::RegStatus;
using platform::RegValue;

std::optional<RegValue> StoredDom(std::string_view name) {
  RegValue value;
  // Any status other than Ok counts as absent, so a missing value compares equal to std::nullopt.
  if (platform::Registry::Machine().ReadValue(RegRoot::LocalMachine, BvDomKey, name, value) !=
      RegStatus::Ok) {
    return std::nullopt;
  }
  return value;
}

TEST(BvDomCheck, FirstStartCreatesTheKeyWithDefaultsButNoRVHost) {
  platform::testing::TempRoot root;
  StartBvDomCheck();
  EXPECT_EQ(StoredDom("DOMHost"), RegValue::String("127.0.0.1"));
  EXPECT_EQ(StoredDom("DOMReceiveTimeout"), RegValue::Dword(1000));
  EXPECT_EQ(StoredDom("DOMPort"), RegValue::Dword(6650));
  // The defaults never include RVHost. It exists only when something else writes it.
  EXPECT_EQ(StoredDom("RVHost"), std::nullopt);
  EXPECT_EQ(BvDomValues.Host, "127.0.0.1");
  EXPECT_EQ(BvDomValues.ReceiveTimeout, 1000);
  EXPECT_EQ(BvDomValues.Port, 6650);
}

TEST(BvDomCheck, StoredValuesAreKeptAndRVHostIsCopied) {
  platform::testing::TempRoot root;
  WriteRegVariant(HKEY_LOCAL_MACHINE, BvDomKey, "RVHost", Variant("10.20.30.40"));
  WriteRegVariant(HKEY_LOCAL_MACHINE, BvDomKey, "DOMHost", Variant("old.host"));
  WriteRegVariant(HKEY_LOCAL_MACHINE, BvDomKey, "DOMPort", Variant(7001));
  // A value of the wrong kind counts as missing and is replaced by the default.
  WriteRegVariant(HKEY_LOCAL_MACHINE, BvDomKey, "DOMReceiveTimeout", Variant("soon"));
  StartBvDomCheck();
  EXPECT_EQ(StoredDom("RVHost"), RegValue::String("10.20.30.40"));
  // The copy of RVHost replaces the stored "old.host", both in the registry and in
  // BvDomValues.Host below.
  EXPECT_EQ(StoredDom("DOMHost"), RegValue::String("10.20.30.40"));
  EXPECT_EQ(StoredDom("DOMPort"), RegValue::Dword(7001));
  EXPECT_EQ(StoredDom("DOMReceiveTimeout"), RegValue::Dword(1000));
  EXPECT_EQ(BvDomValues.Host, "10.20.30.40");
  // The stored port of 7001 survives the check instead of being reset to 6650.
  EXPECT_EQ(BvDomValues.Port, 7001);
}

TEST(BvDomCheck, EveryProgramsStartSetsUpQuestionsAndDomValues) {
  platform::testing::TempRoot root;
  // StartFoundation runs the DOM check as part of the common start-up, so the DOM key is written
  // there too.
  StartFoundation(WithLogSenders::kNo);
  EXPECT_EQ(SecurityQuestions1.size(), 12u);
  EXPECT_EQ(SecurityQuestions2.size(), 12u);
  EXPECT_EQ(StoredDom("DOMHost"), RegValue::String("127.0.0.1"));
  EXPECT_FALSE(InstallID.empty());
}

}  // namespace
}  // namespace morvane
