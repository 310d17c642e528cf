/*
 * Tests the UDP log senders end to end. Each channel's port is stored in the settings key,
 * StartLoggerUDP reads the stored ports, and the test's UdpReceiver objects take the
 * gzip-compressed datagrams. A line is its text behind the console user in parentheses, or
 * "System" when no one is logged on. Activity lines are copied to the console and, as a broadcast,
 * to the remote console when those switches are on. The tests also cover dropped access lines,
 * suppression of a text equal to the channel's last one ignoring case, withholding lines from
 * ports that other users hold, the beacon, and stored defaults. Tests that change settings restart
 * the logger so they are read again.
 */
#include "foundation/LoggerUDP.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <barrier>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "foundation/GzipMember.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QXLogger.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/SocketAs.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::ReadFile;
using platform::testing::UdpReceiver;

constexpr auto kQuiet = 300ms;  // long enough for a datagram on lo that was sent

// Turns a missing datagram into "<nothing>", so a comparison fails with a readable message instead
// of dereferencing an empty optional.
std::string Unzipped(const std::optional<std::string>& datagram) {
  if (!datagram) return "<nothing>";
  return GzipDecompress(*datagram);
}

// Ports are kept in the machine-wide settings key as scrambled integers, which the logger reads
// when it starts.
void StorePort(const char* name, uint16_t port) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(EncodeScrambledInt(port)));
}

// Returns the stored text as it is, or empty when the name is absent, so callers decode it
// themselves.
std::string Stored(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("")).AsString();
}

// A private machine whose five configurable channels point at receivers of the test; the
// remote-console receiver takes only broadcasts.
class LoggerUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "broadcasts: needs tools/isolated";
    StartSettingsKey();
    InitFolders();
    // Port 0 lets the receiver take a free port. It listens on the broadcast address because
    // remote copies go only there, and it is created only after the isolation check.
    remote_.emplace(0, "255.255.255.255");
    StorePort("LPort", mainLog_.Port());
    StorePort("SLPort", searchLog_.Port());
    StorePort("CPort", console_.Port());
    StorePort("QXPort", qx_.Port());
    StorePort("RCPort", remote_->Port());
    // Started last, after every port is stored, since the senders are set up from the stored
    // values.
    StartLoggerUDP();
  }
  void TearDown() override {
    StopLoggerUDP();
    StopQXLogger();
  }

  // Lines name the user as machine name, backslash, login name.
  std::string User(const std::string& name) { return GetMachineName() + "\\" + name; }

  platform::testing::TempRoot root_;
  UdpReceiver mainLog_, searchLog_, console_, qx_;
  std::optional<UdpReceiver> remote_;
};

TEST_F(LoggerUdpTest, ActivityLineIsTheGzipMemberOfUserAndText) {
  platform::testing::LogOnAtConsole(root_, "alice");
  SendLog("Visited http://example.com/ ");

  std::optional<std::string> datagram = mainLog_.Receive();
  ASSERT_TRUE(datagram);
  const std::string expected = "(" + User("alice") + ") Visited http://example.com/ ";
  // The header bytes are fixed, so equal text gives an equal datagram and the whole datagram can
  // be compared with GzipCompress. The text's trailing space is kept.
  EXPECT_EQ(datagram->substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(*datagram, GzipCompress(expected));
  EXPECT_EQ(GzipDecompress(*datagram), expected);
  // Console and remote console are off by default.
  EXPECT_FALSE(console_.Receive(kQuiet));
  EXPECT_FALSE(remote_->Receive(kQuiet));
}

TEST_F(LoggerUdpTest, CopiesGoToConsoleAndAsBroadcastToRemoteConsole) {
  platform::testing::LogOnAtConsole(root_, "bob");
  // The remote copy is a broadcast whatever host is stored.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RCHost",
                  Variant(EncodeBase64("127.0.0.1")));
  // Restarting makes the logger read the newly stored host.
  StopLoggerUDP();
  StartLoggerUDP();
  ConsoleEnabled = true;
  RemoteConsoleEnabled = true;

  SendLog("BLOCK http://bad.example/");
  std::optional<std::string> line = mainLog_.Receive();
  ASSERT_TRUE(line);
  EXPECT_EQ(GzipDecompress(*line), "(" + User("bob") + ") BLOCK http://bad.example/");
  // The console and remote copies are the same compressed bytes as the main line.
  EXPECT_EQ(console_.Receive(), line);
  EXPECT_EQ(remote_->Receive(), line);

  // Search lines: console copy, no remote copy.
  SendSearchLog("kittens");
  std::optional<std::string> search = searchLog_.Receive();
  EXPECT_EQ(Unzipped(search), "(" + User("bob") + ") kittens");
  EXPECT_EQ(console_.Receive(), search);
  SendLog("after the search");
  // The next remote datagram is this line, which shows the search line was not broadcast.
  EXPECT_EQ(Unzipped(remote_->Receive()), "(" + User("bob") + ") after the search");
}

TEST_F(LoggerUdpTest, AccessAndVisitLinesFollowLogAccess) {
  struct Case {
    bool logAccess;
    const char* text;
    bool sent;
  };
  // With LogAccess off, texts opening with "Access denied:" (capital A) or "Visited:", even after
  // leading blanks, are dropped. The lower-case variant and other texts go through, and with
  // LogAccess on, every text is sent.
  const Case cases[] = {
      {false, "Access denied: ads.example", false},
      {false, "access denied: ads.example", true},
      {false, "Visited: (CURL) news.example/[News]", false},
      {false, "  Visited: good.example", false},
      {false, "BLOCK (Immediate): bad.example/", true},
      {true, "Access denied: news.example", true},
      {true, "access denied: news.example", true},
      {true, "Visited: (CURL) news.example/[News]", true},
  };
  int marker = 0;
  for (auto [send, receiver] :
       {std::pair{&SendLog, &mainLog_}, std::pair{&SendSearchLog, &searchLog_}}) {
    for (const Case& c : cases) {
      LogAccess = c.logAccess;
      send(c.text);
      // Each marker is numbered, so it never repeats the previous text. When the case's text was
      // dropped, the first datagram received is the marker.
      std::string markerText = "marker " + std::to_string(++marker);
      send(markerText);
      std::string first = Unzipped(receiver->Receive());
      EXPECT_EQ(first.ends_with(c.text), c.sent) << c.text << " with LogAccess " << c.logAccess;
      if (c.sent) {
        EXPECT_TRUE(Unzipped(receiver->Receive()).ends_with(markerText));
      }
    }
  }
  // A dropped text does not become the last text.
  LogAccess = false;
  // Dropped with LogAccess off. Had the drop recorded it as the last text, the same text sent next
  // with LogAccess on would be suppressed.
  SendLog("Access to mail.example");
  LogAccess = true;
  SendLog("Access to mail.example");
  EXPECT_TRUE(Unzipped(mainLog_.Receive()).ends_with(") Access to mail.example"));
}

TEST_F(LoggerUdpTest, RepeatedTextIsSentOnceIgnoringCase) {
  // Only a text equal to the one just before, ignoring case, is skipped. "VISITED A.EXAMPLE"
  // follows "Visited a.example", and the second "Visited b.example" follows the first. "visited
  // a.example" follows b, so it is sent, and the empty text is never sent.
  for (const char* text : {"Visited a.example", "VISITED A.EXAMPLE", "", "Visited b.example",
                           "Visited b.example", "visited a.example", "end"}) {
    SendLog(text);
  }
  std::vector<std::string> got;
  while (std::optional<std::string> datagram = mainLog_.Receive(kQuiet)) {
    // Strips the "(user) " part so the texts are compared alone.
    got.push_back(GzipDecompress(*datagram).substr(GzipDecompress(*datagram).find(") ") + 2));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Visited a.example", "Visited b.example",
                                           "visited a.example", "end"}));

  // Each channel keeps its own last text.
  SendSearchLog("end");
  EXPECT_TRUE(Unzipped(searchLog_.Receive()).ends_with(") end"));
}

TEST_F(LoggerUdpTest, ManyThreadsSendingTogetherLoseAndRepeatNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  // Two barrier phases: all threads send the same text at once, and none sends its numbered lines
  // until every thread has sent that text.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start, t] {
      start.arrive_and_wait();
      SendLog("the same text");
      start.arrive_and_wait();  // a different text between would let it out again
      for (int i = 0; i < kEach; ++i)
        SendLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::multiset<std::string> got;
  while (std::optional<std::string> datagram = mainLog_.Receive(kQuiet)) {
    std::string text = GzipDecompress(*datagram);
    got.insert(text.substr(text.find(") ") + 2));
  }
  // 81 datagrams in all: the shared text once, plus 8 threads times 10 numbered lines, with none
  // lost.
  EXPECT_EQ(got.count("the same text"), 1u);
  EXPECT_EQ(got.size(), 1u + kThreads * kEach);
}

TEST_F(LoggerUdpTest, ConsoleLinesNeedTheSwitchFile) {
  // Without logdebug.dat in the configuration folder, console lines are not sent, so the first
  // console datagram is the plain QX copy.
  SendConsoleLog("debug one");
  SendQXLog("marker");  // its plain copy goes to the console whatever the switch says
  EXPECT_EQ(console_.Receive(), "QX marker");

  // WriteFile takes a path relative to the root, so the root prefix is cut from CfgDir. The switch
  // file is looked at when the logger starts, hence the restart.
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");
  StopLoggerUDP();
  StartLoggerUDP();
  EXPECT_TRUE(ConsoleEnabled);
  SendConsoleLog("debug one");
  // Suppressed as a repeat of "debug one", ignoring case.
  SendConsoleLog("DEBUG ONE");
  SendConsoleLog("debug two");
  std::optional<std::string> first = console_.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, GzipCompress("debug one"));  // the text alone, no user part
  EXPECT_EQ(Unzipped(console_.Receive()), "debug two");
}

TEST_F(LoggerUdpTest, AdBlockerLinesAndTheirPlainConsoleCopy) {
  EXPECT_EQ(LogFilePrefix.Get(), "QV");
  // Any SendQXLog call switches the daily file prefix to QX, and later WriteLogFile calls use it.
  SendQXLog("");
  EXPECT_EQ(LogFilePrefix.Get(), "QX");  // also for an empty text, which is not sent

  SendQXLog("Blocked ads.example.com");
  SendQXLog("blocked ADS.example.com");
  SendQXLog("Blocked track.example.net");
  // The line that repeats the last one, ignoring case, is dropped from both the console copy and
  // the QX channel. The console copy is plain text behind "QX ", while the QX datagram compresses
  // the text alone, with no user part.
  EXPECT_EQ(console_.Receive(), "QX Blocked ads.example.com");
  EXPECT_EQ(console_.Receive(), "QX Blocked track.example.net");
  std::optional<std::string> datagram = qx_.Receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(*datagram, GzipCompress("Blocked ads.example.com"));
  EXPECT_EQ(Unzipped(qx_.Receive()), "Blocked track.example.net");

  // The daily file now carries the ad blocker's prefix.
  WriteLogFile("after the first ad-blocker line");
  std::string day = FormatLogStamp("yyyymmdd", platform::Clock::Now());
  EXPECT_TRUE(std::filesystem::exists(ActivityLogDir.Get() + "QX" + day + ".txt"));
  EXPECT_FALSE(std::filesystem::exists(ActivityLogDir.Get() + "QV" + day + ".txt"));
}

// What users look up goes only to a receiver of root's: another user's socket on the ad
// blocker's port hears nothing, while root's console still does.
TEST_F(LoggerUdpTest, AdBlockerLinesGoOnlyToAReceiverOfRoots) {
  uint16_t port = 0;
  // A loopback datagram socket owned by user 1000, with its port returned through port. The logger
  // is restarted to send QX lines there.
  const platform::FileDescriptor user = platform::testing::LoopbackDatagramSocketAs(1000, port);
  ASSERT_TRUE(user.valid());
  StopLoggerUDP();
  StorePort("QXPort", port);
  StartLoggerUDP();

  SendQXLog("Blocked ads.example.com");
  EXPECT_EQ(console_.Receive(), "QX Blocked ads.example.com");
  pollfd waiting{user.get(), POLLIN, 0};
  // poll returning 0 after kQuiet means nothing arrived on the user's socket.
  EXPECT_EQ(poll(&waiting, 1, static_cast<int>(kQuiet.count())), 0) << "the user heard it";
}

// With the log service stopped, another user's program on its ports hears no activity and no
// search; the loss is noted once, and again once the lines go out to a receiver of root's.
TEST_F(LoggerUdpTest, ActivityAndSearchLinesGoOnlyToAReceiverOfRootsAndTheirLossIsNoted) {
  uint16_t activityPort = 0, searchPort = 0;
  // Sockets owned by users 1000 and 1001 take the activity and search ports. activity is optional
  // so it can be closed later to free its port.
  std::optional<platform::FileDescriptor> activity =
      platform::testing::LoopbackDatagramSocketAs(1000, activityPort);
  const platform::FileDescriptor search =
      platform::testing::LoopbackDatagramSocketAs(1001, searchPort);
  ASSERT_TRUE(activity->valid() && search.valid());
  StopLoggerUDP();
  StorePort("LPort", activityPort);
  StorePort("SLPort", searchPort);
  StartLoggerUDP();

  // Two activity lines and one search line are sent, yet each channel's loss must appear only once
  // in the debug log.
  SendLog("BLOCK (Immediate): blocked.example");
  SendSearchLog("Search: what a child asks");
  SendLog("BLOCK (Immediate): another.example");
  for (int user : {activity->get(), search.get()}) {
    pollfd waiting{user, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, static_cast<int>(kQuiet.count())), 0) << "the user heard it";
  }
  const std::string at = "127.0.0.1:" + std::to_string(activityPort);
  // Counts every occurrence of note in the debug log, searching on from one past each match.
  auto notes = [](const std::string& note) {
    const std::string debug = ReadFile(DebugLogDir.Get() + "QVDebug.txt");
    std::size_t count = 0;
    for (std::size_t found = debug.find(note); found != std::string::npos;
         found = debug.find(note, found + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(notes("Activity lines are withheld: no program of root's receives them at " + at), 1u);
  EXPECT_EQ(notes("Search lines are withheld: no program of root's receives them at 127.0.0.1:" +
                  std::to_string(searchPort)),
            1u);

  // Root's log service takes the port again.
  activity.reset();
  // Root's receiver binds the freed port. Lines are numbered so none is suppressed as a repeat,
  // and WaitUntil keeps sending until one arrives.
  UdpReceiver logService(activityPort);
  int sent = 0;
  std::optional<std::string> received;
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    SendLog("BLOCK (Immediate): " + std::to_string(++sent) + ".example");
    received = logService.Receive(50ms);
    return received.has_value();
  }));
  EXPECT_NE(Unzipped(received).find(".example"), std::string::npos);
  // That delivery resumed is also noted exactly once.
  EXPECT_EQ(notes("Activity lines go out again to " + at), 1u);
}

TEST_F(LoggerUdpTest, AdBlockerLinesGoOutWhileTheirFileLogFails) {
  QXLoggingEnabled = true;
  // The day's file cannot be opened: a folder stands in its place.
  std::filesystem::create_directories(GetQXLogDir() + QXLogFileName());
  // All twelve datagrams must arrive, in order, while the file cannot be written.
  for (int i = 1; i <= 12; ++i) SendQXLog("Blocked host" + std::to_string(i) + ".example");
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(Unzipped(qx_.Receive()), "Blocked host" + std::to_string(i) + ".example");
  }
  // The lines waited and are written once the file can be.
  std::filesystem::remove(GetQXLogDir() + QXLogFileName());
  // Once the folder is gone, a flush writes the lines that were held back; the first and last are
  // checked.
  QXLogFlush();
  std::string log = ReadFile(GetQXLogDir() + QXLogFileName());
  EXPECT_NE(log.find(" - Blocked host1.example\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - Blocked host12.example\r\n"), std::string::npos);
}

TEST_F(LoggerUdpTest, BeaconCarriesMinutesLeftOfTheSuspension) {
  // Beacons go by broadcast to kBeaconPort, so the listener is set up before any beacon is sent.
  UdpReceiver beacon(kBeaconPort, "255.255.255.255");
  platform::testing::LogOnAtConsole(root_, "carol");
  MachineID.Set("3W5E11264SGSF");
  const auto now = platform::Clock::TimePoint(std::chrono::seconds(1'700'000'000));
  platform::Clock::SetNow(now);

  struct Case {
    platform::Clock::TimePoint suspendUntil;
    int minutes;
  };
  // Any started minute counts: 59 999 ms gives 1, and 60 s already gives 2, as does 90 s. No time
  // left, a past time or an empty time point gives 0.
  const Case cases[] = {
      {now + 90s, 2},
      {now + 60s, 2},
      {now + 59'999ms, 1},
      {now + 1ms, 1},
      {now, 0},
      {now - 1min, 0},
      {platform::Clock::TimePoint{}, 0},
  };
  for (const Case& c : cases) {
    SuspendUntil = c.suspendUntil;
    SendBeacon();
    std::optional<std::string> datagram = beacon.Receive();
    ASSERT_TRUE(datagram);
    // The beacon text joins machine ID, local address, machine name, the user in capitals and the
    // minutes with commas. It goes out compressed, behind a plain "TALVO BEACON " prefix.
    std::string text = "3W5E11264SGSF," + GetLocalIP() + "," + GetMachineName() + ",CAROL," +
                       std::to_string(c.minutes);
    EXPECT_EQ(*datagram, "TALVO BEACON " + GzipCompress(text));
  }
  // Clears the machine ID so later tests start without it.
  MachineID.Set("");
}

TEST_F(LoggerUdpTest, WithoutAUserLinesSaySystemAndNoBeaconGoesOut) {
  UdpReceiver beacon(kBeaconPort, "255.255.255.255");
  // No one is logged on at the console, so lines name "System" and no beacon goes out.
  SendLog("Visited example.org");
  SendSearchLog("recipes");
  EXPECT_EQ(Unzipped(mainLog_.Receive()), "(System) Visited example.org");
  EXPECT_EQ(Unzipped(searchLog_.Receive()), "(System) recipes");
  SendBeacon();
  EXPECT_FALSE(beacon.Receive(kQuiet));
}

TEST_F(LoggerUdpTest, SenderThatCannotBeSetUpIsReportedAndTheOthersWork) {
  // "damaged" is not a scrambled integer, so the main-log port cannot be read. The restart reads
  // the settings again.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort", Variant("damaged"));
  StopLoggerUDP();
  StartLoggerUDP();
  ConsoleEnabled = true;

  // The damaged port decodes to -1, is stored as such, and the main-log sender stays absent.
  EXPECT_EQ(DecodeScrambledInt(Stored("LPort")), -1);
  std::string day = FormatLogStamp("yyyymmdd", platform::Clock::Now());
  // The failure to set up that sender is recorded as an [ERR] line in the day's activity file.
  EXPECT_NE(ReadFile(ActivityLogDir.Get() + "QV" + day + ".txt").find(" - [ERR] UDP_LOG_HOST: "),
            std::string::npos);
  // Every host and port was read with its default and written back.
  EXPECT_EQ(Stored("LHost"), EncodeBase64("127.0.0.1"));
  EXPECT_EQ(Stored("RCHost"), EncodeBase64("255.255.255.255"));
  // A valid stored port is kept as it was.
  EXPECT_EQ(DecodeScrambledInt(Stored("CPort")), console_.Port());

  // The console sender works even though the main-log sender is absent.
  SendLog("still reaches the console");
  EXPECT_EQ(Unzipped(console_.Receive()), "(System) still reaches the console");
}

}  // namespace
}  // namespace morvane
