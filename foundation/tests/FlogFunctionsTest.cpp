/*
 * Tests the report sender: each report is one gzip-compressed datagram sent to the fixed report
 * port on the host stored as FHost, while the stored FPort is kept but not followed. The fixture
 * skips outside an isolated network, opens the report receiver, and seeds the settings key with a
 * Base64 host and a scrambled port that points at a second receiver. Only then does it start the
 * report functions, which TearDown stops. The tests cover the line's field order, dropping a
 * repeated report, the user part when no one is logged on, a report sent while the settings store
 * is locked, and the defaults stored on a fresh install.
 */
#include "foundation/FlogFunctions.h"

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/GzipMember.h"
#include "foundation/OsDetect.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "platform/SystemPaths.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/StoreLock.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::UdpReceiver;

std::string Stored(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("")).AsString();
}

std::string Unzipped(const std::optional<std::string>& datagram) {
  return datagram ? GzipDecompress(*datagram) : "<nothing>";
}

// The report server on loopback at the fixed port; `FPort` points elsewhere.
class FlogFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "needs tools/isolated";
    server_.emplace(kReportPort);
    StartSettingsKey();
    // Both values are written before StartFlogFunctions, so it finds them already stored instead
    // of writing the defaults seen in the fresh-install test.
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FHost",
                    Variant(EncodeBase64("127.0.0.1")));
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FPort",
                    Variant(EncodeScrambledInt(elsewhere_.Port())));
    StartFlogFunctions();
  }
  void TearDown() override { StopFlogFunctions(); }

  platform::testing::TempRoot root_;
  UdpReceiver elsewhere_;
  std::optional<UdpReceiver> server_;
};

TEST_F(FlogFunctionsTest, ReportLineHasItsFieldsInOrderAndGoesToTheFixedPort) {
  platform::testing::LogOnAtConsole(root_, "alice");
  SendReport("Filter started");

  std::optional<std::string> datagram = server_->Receive();
  ASSERT_TRUE(datagram);
  // The logged-on user name appears upper-cased (alice gives ALICE), and the datagram must equal
  // the compressed line byte for byte.
  const std::string expected = GetLocalIP() + " QV20.10.5-(" + GetMachineID() + ") " +
                               GetMachineName() + "(ALICE) (" +
                               GetLocaleString(LOCALE_SABBREVLANGNAME) + ") Filter started";
  EXPECT_EQ(*datagram, GzipCompress(expected));
  // Nothing reaches the receiver named by FPort within 200 ms.
  EXPECT_FALSE(elsewhere_.Receive(200ms));
  // FPort is kept, freshly scrambled, though the reports do not follow it.
  EXPECT_EQ(DecodeScrambledInt(Stored("FPort")), elsewhere_.Port());
  EXPECT_EQ(Stored("FHost"), EncodeBase64("127.0.0.1"));
}

TEST_F(FlogFunctionsTest, RepeatedReportIsSentOnceIgnoringCase) {
  // Of these five texts only three arrive: "FILTER STARTED" repeats the text just before it apart
  // from case, the empty text sends nothing, and the last "filter started" goes out because the
  // report before it was "Filter stopped".
  for (const char* text :
       {"Filter started", "FILTER STARTED", "", "Filter stopped", "filter started"}) {
    SendReport(text);
  }
  for (const char* text : {") Filter started", ") Filter stopped", ") filter started"}) {
    EXPECT_TRUE(Unzipped(server_->Receive()).ends_with(text)) << text;
  }
  EXPECT_FALSE(server_->Receive(200ms));
}

// The filter service keeps its identifier from its start: a report from its handlers waits for
// no program that holds the settings store's write lock.
TEST_F(FlogFunctionsTest, AReportWithTheKeptIdentifierWaitsForNoLockOfTheStore) {
  GetMachineID();  // stored, as the filter service's start stores it
  // The identifier is set only after GetMachineID has stored one, so the report line must show
  // this kept value.
  MachineID.Set("M0KEPT");
  platform::testing::StoreLock lock(platform::SystemPaths::RegistryFile());
  ASSERT_TRUE(lock.Held());
  const auto start = std::chrono::steady_clock::now();
  SendReport("Filter started");
  // Finishing in under a second shows that the send did not wait for the held lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const std::string line = Unzipped(server_->Receive());
  MachineID.Set("");
  EXPECT_NE(line.find(" QV20.10.5-(M0KEPT) "), std::string::npos) << line;
}

TEST_F(FlogFunctionsTest, WithoutAUserTheUserPartIsSystem) {
  SendReport("Periodic state");
  std::string line = Unzipped(server_->Receive());
  // With no console logon, the bracketed user part reads System.
  EXPECT_NE(line.find(GetMachineName() + "(System) ("), std::string::npos) << line;
}

TEST_F(FlogFunctionsTest, FreshInstallStoresTheDefaultsAndTheHostCanBeReplaced) {
  // A second root under which the settings key and the report functions start as on a fresh
  // install, storing the defaults checked below.
  platform::testing::TempRoot fresh;
  StartSettingsKey();
  StartFlogFunctions();
  EXPECT_EQ(Stored("FHost"), EncodeBase64("reports.kelderan.example"));
  EXPECT_EQ(DecodeScrambledInt(Stored("FPort")), 6016);

  // The filter service swaps in the resolved address of the host name.
  SetReportHost("127.0.0.1");
  SendReport("after the host was resolved");
  EXPECT_TRUE(Unzipped(server_->Receive()).ends_with(") after the host was resolved"));
}

}  // namespace
}  // namespace morvane
