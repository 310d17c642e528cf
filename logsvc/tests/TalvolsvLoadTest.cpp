// A burst of activity lines at the rate a busy filter service sends them, through the running
// log service: every line arrives, once, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "logsvc/Logger.h"
#include "logsvc/tests/LogServicePorts.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/TempRoot.h"

namespace morvane::logsvc {
namespace {

using namespace std::chrono_literals;
using platform::testing::ReadFile;
using platform::testing::RunProgram;

constexpr int kLines = 100000;
constexpr int kLinesPerSecond = 20000;
constexpr int kLinesPerTick = 20;  // sent together, once a millisecond

size_t CountLines(const std::string& path) {
  std::string content = ReadFile(path);
  return static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
}

TEST(TalvolsvLoadTest, BurstOfDistinctLinesAtTwentyThousandASecondLosesNone) {
  testing::LogServicePorts ports;
  platform::testing::TempRoot root;
  platform::testing::ServiceCleanup cleanup;
  StartSettingsKey();
  InitFolders();
  platform::testing::LogOnAtConsole(root, "kid");
  ASSERT_EQ(RunProgram("talvolsv", {"/install", "/start"}).exitCode, 0);
  StartLoggerUDP();

  const std::string activity = ActivityLog();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    if (i % kLinesPerTick == 0) {
      std::this_thread::sleep_until(
          start + std::chrono::microseconds(int64_t{i} * 1000000 / kLinesPerSecond));
    }
    SendLog("Visited http://example.com/load/" + std::to_string(i));
  }
  StopLoggerUDP();
  // For the record: the burst is only as fast as the sender could keep to the rate.
  ::testing::Test::RecordProperty(
      "burstMilliseconds", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));

  // Every line is written while the service runs, the last block's worth once it has waited the
  // buffer's quiet time: after the listening line, all of them, however busy the machine.
  const size_t written = 1 + kLines;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       CountLines(activity) < written && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(CountLines(activity), written);
  ASSERT_EQ(RunProgram("talvolsv", {"/stop"}).exitCode, 0);

  std::string content = ReadFile(activity);
  const std::string prefix = " - (" + GetMachineName() + "\\kid) Visited http://example.com/load/";
  size_t position = content.find("\r\n") + 2;  // after "... listening..."
  for (int i = 0; i < kLines; ++i) {
    size_t end = content.find("\r\n", position);
    ASSERT_NE(end, std::string::npos) << "missing from line " << i;
    ASSERT_EQ(content.substr(position + 8, end - position - 8), prefix + std::to_string(i))
        << "line " << i;
    position = end + 2;
  }
  EXPECT_EQ(position, content.size());
}

}  // namespace
}  // namespace morvane::logsvc
