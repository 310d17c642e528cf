// The log service as a program: talvolsv installed, started, queried, stopped and uninstalled
// through its own command line under a private machine root, with the lines the filter service
// sends arriving in the daily files.
#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "foundation/GzipMember.h"
#include "foundation/LogText.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "foundation/UdpClient.h"
#include "foundation/zyString.h"
#include "logsvc/Logger.h"
#include "logsvc/talvoLogSvService.h"
#include "logsvc/tests/LogServicePorts.h"
#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"
#include "platform/UdpListener.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace morvane::logsvc {
namespace {

using namespace std::chrono_literals;
using platform::testing::ProgramResult;
using platform::testing::ReadFile;

using platform::testing::kQueryNotInstalled;
using platform::testing::kQueryRunning;
using platform::testing::kQueryStopped;

// The texts of a log file's lines, each checked to read "hh:nn:ss - " + text. While the service
// may still be writing (`writing`), a line it is in the middle of is not yet one.
std::vector<std::string> Texts(const std::string& path, bool writing = false) {
  // Only the stamp goes through the pattern: a line may be longer than std::regex can walk.
  static const std::regex stamp(R"([0-2]\d:[0-5]\d:[0-5]\d -( |$))");
  std::vector<std::string> texts;
  std::string content = ReadFile(path);
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string physical = content.substr(start, end - start);
    std::smatch match;
    if (!std::regex_search(physical, match, stamp, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not a log line: " << physical.substr(0, 200);
      continue;
    }
    texts.push_back(physical.substr(match.length()));
  }
  if (!writing) {
    EXPECT_EQ(start, content.size()) << "unterminated line in " << path;
  }
  return texts;
}

class TalvolsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    platform::testing::LogOnAtConsole(root_, "kid");
  }
  void TearDown() override { StopLoggerUDP(); }

  bool WaitUntil(const std::function<bool()>& done) {
    return platform::testing::WaitUntil(done, 20s);
  }
  // Waits until the file holds at least `count` lines; their texts.
  std::vector<std::string> WaitForLines(const std::string& path, size_t count) {
    WaitUntil([&] { return Texts(path, true).size() >= count; });
    return Texts(path, true);
  }
  void StartService() {
    ASSERT_EQ(service_.Run({"/install", "/start"}).exitCode, 0);
    ASSERT_EQ(service_.Query(), kQueryRunning);
  }
  int StoredSearchPort() {
    return DecodeScrambledInt(
        ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "SLPort", Variant("")).AsString());
  }
  std::string User() { return "(" + GetMachineName() + "\\kid) "; }
  std::string EventLog() { return ReadFile(platform::SystemPaths::EventLogFile()); }

  testing::LogServicePorts ports_;
  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  platform::testing::ServiceProgram service_{"talvolsv", "TALVOLSV"};
};

TEST_F(TalvolsvTest, InstalledStartedFedStoppedAndUninstalledByItsCommandLine) {
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  ProgramResult install = service_.Run({"/install"});
  EXPECT_EQ(install.exitCode, 0);
  EXPECT_EQ(install.output + install.errors, "");
  platform::ServiceConfig config;
  ASSERT_EQ(platform::ServiceManager::QueryServiceConfig("TALVOLSV", config),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, "TALVO Logging Service");
  EXPECT_EQ(config.description, "TALVO Logging Service");
  EXPECT_EQ(config.imagePath, platform::testing::ProgramPath("talvolsv"));
  platform::FailureActions actions;
  ASSERT_EQ(platform::ServiceManager::QueryFailureActions("TALVOLSV", actions),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(actions.actions,
            (std::vector<platform::ScAction>{{platform::ScActionType::Restart, 0}}));
  EXPECT_EQ(service_.Query(), kQueryStopped);

  EXPECT_EQ(service_.Run({"/start"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryRunning);
  EXPECT_EQ(service_.Run({"/query"}).output,
            "TALVO Logging Service\nTALVO Logging Service is running\n");
  // Without a stored port the search listener took 6013 and stored it.
  EXPECT_EQ(StoredSearchPort(), kDefaultSearchLogPort);

  const std::string activity = ActivityLog();
  const std::string search = SearchLog();
  EXPECT_EQ(activity, ActivityLogDir.Get() + "QV" +
                          FormatLogStamp("yyyymmdd", platform::Clock::Now()) + ".txt");
  std::vector<std::string> expected = {"Activity logging service listening..."};
  EXPECT_EQ(Texts(activity), expected);
  std::vector<std::string> expectedSearch = {"Search logging service listening..."};
  EXPECT_EQ(Texts(search), expectedSearch);

  // As the filter service sends them: two blocks of eleven written at once, the last five once
  // they have waited their quiet time.
  StartLoggerUDP();
  for (int i = 0; i < 27; ++i) {
    SendLog("Visited http://example.com/page/" + std::to_string(i));
    expected.push_back(User() + "Visited http://example.com/page/" + std::to_string(i));
  }
  for (const char* term : {"kittens", "  puppies  ", "kittens"}) {
    SendSearchLog(term);
    expectedSearch.push_back(TrimText(User() + term));
  }
  EXPECT_EQ(WaitForLines(search, expectedSearch.size()), expectedSearch);
  EXPECT_EQ(WaitForLines(activity, expected.size()), expected);

  ProgramResult stop = service_.Run({"/stop"});
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(stop.output + stop.errors, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);
  EXPECT_EQ(Texts(activity), expected);
  EXPECT_EQ(Texts(search), expectedSearch);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  EXPECT_EQ(service_.EventLogWithStopsMarked(), "stop\n");
}

// Gzip members spoiled in the ways a damaged or foreign datagram is.
std::string Spoiled(const std::string& name, const std::string& text) {
  std::string member = GzipCompress(text);
  if (name == "not gzip") return text;
  if (name == "empty") return "";
  if (name == "header only") return member.substr(0, 10);
  if (name == "truncated") return member.substr(0, member.size() - 5);
  if (name == "crc mismatch") member[member.size() - 8] ^= 0x01;
  if (name == "length mismatch") member[member.size() - 4] ^= 0x01;
  if (name == "corrupt deflate data") member[10] = '\xFF';
  if (name == "bytes after the trailer") member += "\n09:00:00 - (HOST\\kid) forged";
  if (name == "bomb") {
    // A few kilobytes that would inflate to megabytes.
    member = GzipCompress(text + std::string(4 << 20, ' ') + "end");
  }
  if (name == "oversized") {
    // Random bytes do not compress: the member is longer than the listener takes.
    std::mt19937 random(7);
    std::string noise(platform::kMaxDatagramSize + 100, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    member = GzipCompress(noise);
  }
  return member;
}

TEST_F(TalvolsvTest, BadDatagramsAreDroppedAndTheNextGoodOneIsWritten) {
  // The search listener's port comes from its setting, the one the senders use as well.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "SLPort",
                  Variant(EncodeScrambledInt(16013)));
  StartService();
  EXPECT_EQ(StoredSearchPort(), 16013);
  StartLoggerUDP();

  UdpClient activityPort("127.0.0.1", kActivityLogPort);
  UdpClient searchPort("127.0.0.1", 16013);
  std::vector<std::string> activityTexts = {"Activity logging service listening..."};
  std::vector<std::string> searchTexts = {"Search logging service listening..."};
  for (const char* name :
       {"not gzip", "empty", "header only", "truncated", "crc mismatch", "length mismatch",
        "corrupt deflate data", "bytes after the trailer", "bomb", "oversized"}) {
    activityPort.Send(Spoiled(name, "(HOST\\kid) BLOCK spoiled"));
    searchPort.Send(Spoiled(name, "(HOST\\kid) spoiled"));
    SendLog(std::string("Visited after ") + name);
    SendSearchLog(std::string("search after ") + name);
    activityTexts.push_back(User() + "Visited after " + name);
    searchTexts.push_back(User() + "search after " + name);
  }
  // A search text that is blank once trimmed writes nothing; a blank activity text a bare time.
  searchPort.Send(GzipCompress(" \t\r\n"));
  activityPort.Send(GzipCompress(" \t\r\n"));
  activityTexts.push_back("");

  EXPECT_EQ(WaitForLines(SearchLog(), searchTexts.size()), searchTexts);
  EXPECT_EQ(service_.Query(), kQueryRunning);
  ASSERT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(Texts(ActivityLog()), activityTexts);
  EXPECT_EQ(Texts(SearchLog()), searchTexts);
  EXPECT_EQ(service_.EventLogWithStopsMarked(), "stop\n");
}

TEST_F(TalvolsvTest, StartFailsWhenAPortIsTaken) {
  struct Case {
    int heldPort;
    int freePort;  // the other listener's port, closed again after the failure
  };
  for (Case c : {Case{kActivityLogPort, kDefaultSearchLogPort},
                 Case{kDefaultSearchLogPort, kActivityLogPort}}) {
    SCOPED_TRACE(c.heldPort);
    std::filesystem::remove(platform::SystemPaths::EventLogFile());
    platform::testing::UdpReceiver holder(c.heldPort, "127.0.0.1", 0ms);
    ASSERT_EQ(service_.Run({"/install", "/start", "/nowait"}).exitCode, 0);
    EXPECT_TRUE(service_.WaitForQuery(kQueryStopped, 20s));
    EXPECT_NE(EventLog().find(" Error TALVOLSV: Cannot start the TALVO Logging Service service. "
                              "Could not bind socket 127.0.0.1:" +
                              std::to_string(c.heldPort) + ": Address already in use\n"),
              std::string::npos)
        << EventLog();
    EXPECT_NO_THROW(platform::testing::UdpReceiver(c.freePort, "127.0.0.1", 0ms));
    EXPECT_FALSE(std::filesystem::exists(ActivityLog()));
    EXPECT_FALSE(std::filesystem::exists(SearchLog()));
  }
}

TEST_F(TalvolsvTest, KilledServiceIsRestartedAndGoesOnWriting) {
  StartService();
  // A line alone waits for no block to fill: it is in the file before a kill could lose it.
  StartLoggerUDP();
  SendLog("Visited before the kill");
  const std::string beforeTheKill = User() + "Visited before the kill";
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> texts = Texts(ActivityLog(), true);
    return std::find(texts.begin(), texts.end(), beforeTheKill) != texts.end();
  }));
  pid_t before = service_.ServicePid();
  ASSERT_GT(before, 0);
  ASSERT_EQ(::kill(before, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return service_.Query() == kQueryRunning && service_.ServicePid() != before; }));
  EXPECT_NE(EventLog().find("The TALVO Logging Service service terminated unexpectedly.  It has "
                            "done this 1 time(s)."),
            std::string::npos);

  SendLog("Visited after the restart");
  SendSearchLog("search after the restart");
  ASSERT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(Texts(ActivityLog()), (std::vector<std::string>{"Activity logging service listening...",
                                                            beforeTheKill,
                                                            "Activity logging service listening...",
                                                            User() + "Visited after the restart"}));
  EXPECT_EQ(Texts(SearchLog()), (std::vector<std::string>{"Search logging service listening...",
                                                          "Search logging service listening...",
                                                          User() + "search after the restart"}));
}

// A file system of its own over a folder, a few pages large, for as long as the object lives.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::string folder) : folder_(std::move(folder)) {
    mounted_ = mount("morvane-test", folder_.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  // Fills what room is left with one file; removing it frees the room again.
  void Fill() {
    std::ofstream filler(Filler(), std::ios::binary);
    const std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
  void Free() { std::filesystem::remove(Filler()); }

 private:
  std::string Filler() const { return folder_ + "filler"; }

  std::string folder_;
  bool mounted_ = false;
};

TEST_F(TalvolsvTest, AFullDiskIsReportedOnceWhenLinesStartBeingLostAndOnceWithTheirCount) {
  // The mount goes into this process's own mount namespace only, never the machine's.
  if (std::getenv("MORVANE_ISOLATED") == nullptr) GTEST_SKIP() << "needs tools/isolated";
  SmallFileSystem disk(ActivityLogDir.Get());
  ASSERT_TRUE(disk.Mounted()) << std::strerror(errno);
  StartService();
  const std::string activity = ActivityLog();
  ASSERT_EQ(WaitForLines(activity, 1).size(), 1u);  // the service's own first line
  disk.Fill();

  // Blocks of eleven long lines, until the service says it loses them.
  StartLoggerUDP();
  const std::string lost = "Visited http://example.com/" + std::string(900, 'a');
  size_t sent = 0;
  auto sendBlock = [&](const std::string& text) {
    for (int i = 0; i < 11; ++i, ++sent) SendLog(text + std::to_string(sent));
  };
  const std::string losing = " Warning TALVOLSV: Log lines are being lost: cannot write " +
                             activity + ".\n";
  ASSERT_TRUE(WaitUntil([&] {
    if (EventLog().find(losing) != std::string::npos) return true;
    if (sent < 200) sendBlock(lost);
    return false;
  })) << EventLog();

  disk.Free();
  const std::string after = "Visited after the disk was freed ";
  const size_t firstAfter = sent;
  sendBlock(after);
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<std::string> texts = Texts(activity, true);
    return !texts.empty() && texts.back() == User() + after + std::to_string(sent - 1);
  }));
  sendBlock(after);  // written as well, and heard of by nobody
  ASSERT_EQ(service_.Run({"/stop"}).exitCode, 0);

  std::vector<std::string> texts = Texts(activity);
  ASSERT_GE(texts.size(), 23u);
  EXPECT_EQ(texts.back(), User() + after + std::to_string(sent - 1));
  EXPECT_EQ(texts[texts.size() - 22], User() + after + std::to_string(firstAfter));
  // Every line sent is in the file or counted as lost, and the count comes once, as does the
  // warning.
  const size_t written = texts.size() - 1;
  const std::string events = EventLog();
  const std::string count = " Information TALVOLSV: Log lines are written again; " +
                            std::to_string(sent - written) + " log lines were lost.\n";
  EXPECT_NE(events.find(losing), std::string::npos) << events;
  EXPECT_EQ(events.find(losing), events.rfind(losing)) << events;
  EXPECT_NE(events.find(count), std::string::npos) << events;
  EXPECT_EQ(events.find(count), events.rfind(count)) << events;
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 3) << events;  // and the stop's
  EXPECT_GT(sent - written, 0u);
}

TEST_F(TalvolsvTest, BoxesCarryTheLogServicesNames) {
  ProgramResult usage = service_.Run({"/help"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_EQ(usage.output.rfind("TALVOLSV\nTALVOLSV, Copyright (c) Kelderan\n\nUsage:\n"
                               "  talvolsv [command] [command] ... [command]\n"
                               "  Control the TALVO Logging Service service\n",
                               0),
            0u)
      << usage.output;
  EXPECT_NE(usage.output.find("\n  talvolsv /help\n  Display this help message\n"),
            std::string::npos);

  EXPECT_EQ(service_.Run({"/query"}).output,
            "TALVO Logging Service\nTALVO Logging Service is not installed\n");
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  ASSERT_EQ(platform::ServiceManager::ChangeServiceStartType("TALVOLSV",
                                                             platform::ServiceStartType::Disabled),
            platform::ERROR_SUCCESS);
  ProgramResult shown = service_.Run({"/start"});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.output,
            "TALVO Logging Service\nThe service cannot be started, either because it is disabled "
            "or because it has no enabled devices associated with it.\n");
  ProgramResult silent = service_.Run({"/start", "/silent"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.output, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);
}

TEST(TzqsServiceSvcTest, UnhandledExceptionsGoToTheEventLog) {
  platform::testing::TempRoot root;
  TzqsServiceSvc service;
  ASSERT_TRUE(service.OnException);
  service.OnException(std::runtime_error("listener failed"));
  EXPECT_NE(ReadFile(platform::SystemPaths::EventLogFile())
                .find(" Error TALVOLSV: TALVO Logging Service terminated with exception "
                      "listener failed\n"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane::logsvc
