// The update pass against the test's update server: what it fetches and where it puts it, the
// update log and console lines, the stamps and counters, the schedule of the steps, the
// product found beside the program, and what a failing download leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/DateTimeText.h"
#include "foundation/OsDetect.h"
#include "foundation/tests/RepeatedBytes.h"
#include "platform/SystemPaths.h"
#include "platform/testing/WaitUntil.h"
#include "updatesvc/tests/UpdateMachine.h"

namespace morvane::updatesvc::testing {
namespace {

namespace Clock = platform::Clock;
using ::testing::HasSubstr;

// Fixture for the pass tests; it adds nothing to UpdateMachine.
class UpdatePassTest : public UpdateMachine {};

TEST_F(UpdatePassTest, AFreshInstallFetchesEverythingAndStampsIt) {
  // UDSD names the server for the app deltas. Without it the pass reports no app deltas and never
  // asks for QVDeltas.dat.
  StoreText("UDSD", server_.Host());
  Console();  // the start's line, the report server's host
  RunPass();

  const std::string now = DateTimeToStr(Clock::Now());
  // The console shows the steps in order: the product found, the filter folder and its count, the
  // two delta downloads, then the lists.
  std::vector<std::string> console = {"Starting filter check...",
                                      "Morvane Installed",
                                      "Filter dir: " + FiltDir.Get(),
                                      "Checking filter count",
                                      FiltDir.Get() + " contains 0 files",
                                      "Downloading Filter Cfg Deltas at " + now,
                                      "Connecting to: http://" + server_.Host() + "/QVCfgs.dat",
                                      "Downloaded " + Filt("QVCfgs.dat"),
                                      "Downloading Filter App Deltas at " + now,
                                      "Downloaded " + Filt("QVDeltas.dat"),
                                      "Downloading Filters"};
  std::vector<std::string> log = {"Downloading Filter Cfg Deltas", "Updated " + Filt("QVCfgs.dat"),
                                  "Downloading Filter App Deltas",
                                  "Updated " + Filt("QVDeltas.dat"), "Downloading Filters"};
  // For ip58.dat the console also names the temporary file it came to. Its Updated line still
  // names the filter folder, where no ip58.dat is left.
  for (const std::string& name : kParentalLists) {
    if (name == "ip58.dat") console.push_back("Downloaded " + Temp("ip58.dat"));
    console.push_back("Updated " + Filt(name));
    log.push_back("Downloading " + name);
    log.push_back("Updated " + Filt(name));
  }
  log.push_back("Update process complete.");
  EXPECT_EQ(Console(), console);
  EXPECT_EQ(UpdateLog(), log);

  // Every file where it belongs, whole; the country database only in the temporary folder.
  for (const std::string& name : kParentalLists) {
    // The country database is raw bytes, not scrambled, so DataText cannot read it.
    if (name != "ip58.dat") {
      EXPECT_EQ(DataText(Filt(name)), ListText(name)) << name;
    }
  }
  for (const char* name : {"QVCfgs.dat", "QVDeltas.dat"}) {
    EXPECT_EQ(DataText(Filt(name)), ListText(name)) << name;
  }
  EXPECT_EQ(platform::testing::ReadFile(Temp("ip58.tmp")), CountryDatabase());
  EXPECT_FALSE(std::filesystem::exists(Filt("ip58.dat")));
  // Only .dat files remain, so nothing half-written or temporary is left beside them.
  for (const auto& entry : std::filesystem::directory_iterator(FiltDir.Get())) {
    EXPECT_EQ(entry.path().extension(), ".dat") << entry.path() << " left beside";
  }

  // Both stamps hold the clock of the pass, which RunPass moved on by kFirstPassDelay.
  EXPECT_EQ(Stamp("UPF"), StampText(Clock::Now()));
  EXPECT_EQ(Stamp("UPC"), StampText(Clock::Now()));
  EXPECT_EQ(StoredScrambled("UNF"), 0);
  EXPECT_EQ(StoredScrambled("UN"), 0);
  EXPECT_EQ(StoredScrambled("UNC"), 0);
  // LUNUM counts the lists fetched, here all 18 of kParentalLists, and RLD is set so the filter
  // service reloads them.
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LUNUM", Variant(-1)).AsInteger(),
            18);
  EXPECT_TRUE(
      ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RLD", Variant(false)).AsBoolean());
  EXPECT_EQ(StoredText("UDS"), server_.Host());
  // After the first pass the timer goes on at kPassInterval.
  EXPECT_EQ(service_.svTimer->Interval(), kPassInterval);

  // The agent is the product's tag and version, the machine ID and the short language name, and
  // every request must carry it.
  const std::string agent =
      "TALVO-QV v20.10.5 " + GetMachineID() + " (" + GetLocaleString(LOCALE_SABBREVLANGNAME) + ")";
  for (const HttpFileServer::Request& request : server_.Requests()) {
    EXPECT_EQ(request.userAgent, agent) << request.path;
  }
  // Twenty requests: QVCfgs.dat, QVDeltas.dat and the 18 lists.
  EXPECT_EQ(server_.Requests().size(), 20u);
}

// Deltas fall due an hour after the UPC stamp and lists a week after UPF, and a stamp ahead of the
// clock also counts as due. UN of 5 forces both steps, UN 0 with UNF 1 forces only the lists, and
// UN 1 forces nothing.
TEST_F(UpdatePassTest, StepsRunWhenTheirHoursHavePassedOrAnUpdateIsAsked) {
  const auto start = Clock::Now();
  // The pass runs at this time.
  const auto now = start + kFirstPassDelay;
  const struct {
    const char* what;
    std::chrono::minutes deltaAge;
    std::chrono::minutes listAge;
    int32_t UN;
    int32_t UNF;
    bool deltas;
    bool lists;
  } cases[] = {
      {"nothing due", 0min, 0min, 1, 0, false, false},
      {"deltas an hour old", 60min, 0min, 1, 0, true, false},
      {"deltas a minute short of an hour", 59min, 0min, 1, 0, false, false},
      {"deltas stamped an hour ahead", -60min, 0min, 1, 0, true, false},
      {"lists a week old", 0min, 168h, 1, 0, false, true},
      {"lists a minute short of a week", 0min, 168h - 1min, 1, 0, false, false},
      {"update asked", 0min, 0min, 5, 0, true, true},
      {"lists asked", 0min, 0min, 0, 1, false, true},
      {"UN of 1 asks nothing", 0min, 0min, 1, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.ClearRequests();
    // The clock goes back for each case because RunPass moves it on.
    Clock::SetNow(start);
    // Stamps are set against `now`, the time of the pass, so each age is exact when the pass looks
    // at it.
    StoreStamp("UPC", now - c.deltaAge);
    StoreStamp("UPF", now - c.listAge);
    StoreScrambled("UN", c.UN);
    StoreScrambled("UNF", c.UNF);
    // RLD is cleared so each case shows whether its own pass asked for a reload.
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RLD", Variant(false));
    // Stopping first lets RunPass start the service afresh for this case.
    service_.StopWork();
    RunPass();

    const std::vector<std::string> paths = server_.Paths();
    // QVCfgs.dat stands for the delta step and QVAdult.dat for the list step.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/QVCfgs.dat"), c.deltas ? 1 : 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/QVAdult.dat"), c.lists ? 1 : 0);
    const bool fetched = c.deltas || c.lists;
    EXPECT_EQ(
        ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RLD", Variant(false)).AsBoolean(),
        fetched);
    // Deltas alone still renew UPF and clear UN, but LUNUM then counts 0 lists.
    if (fetched) {
      // Whatever was fetched renews the lists' stamp and answers the request.
      EXPECT_EQ(Stamp("UPF"), StampText(Clock::Now()));
      EXPECT_EQ(StoredScrambled("UN"), 0);
      EXPECT_EQ(
          ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LUNUM", Variant(-1)).AsInteger(),
          c.lists ? 18 : 0);
    } else {
      EXPECT_EQ(Stamp("UPF"), StampText(now - c.listAge));
      EXPECT_EQ(StoredScrambled("UN"), c.UN);
    }
    // UPC moves only when the deltas were fetched.
    EXPECT_EQ(Stamp("UPC"), StampText(c.deltas ? Clock::Now() : now - c.deltaAge));
  }
}

// The first pass has no UDSD. The second has a UDSD of blanks, which counts as none, and UN of 2,
// whose fetch takes QVBodyWords.dat straight after QVSearchWords.dat.
TEST_F(UpdatePassTest, SearchWordsBringTheirDeltasAndNoSecondServerNoAppDeltas) {
  RunPass();
  EXPECT_THAT(Console(), ::testing::Contains("No app deltas available."));
  server_.ClearRequests();
  StoreScrambled("UN", 2);
  StoreText("UDSD", "   ");
  service_.StopWork();
  RunPass();
  const std::vector<std::string> paths = server_.Paths();
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
            (std::vector<std::string>{"/QVCfgs.dat", "/QVSearchWords.dat", "/QVBodyWords.dat"}));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/QVDeltas.dat"), 0);
  EXPECT_EQ(DataText(Filt("QVBodyWords.dat")), ListText("QVBodyWords.dat"));
  EXPECT_THAT(Console(), ::testing::Contains("No app deltas available."));
}

// A list of `count` entries.
std::string Entries(int count) {
  // Each entry ends in CR LF, so Entries(2) is "host0.example\r\nhost1.example\r\n".
  std::string text;
  for (int i = 0; i < count; ++i) text += "host" + std::to_string(i) + ".example\r\n";
  return text;
}

// What a list that fails or is refused leaves: the file in use, the other lists fetched, and a
// pass that is not complete.
TEST_F(UpdatePassTest, AListThatCannotBeFetchedWholeOrIsNoListNeverTakesOver) {
  // The file in force holds 100 entries, so a served list needs at least 10 of them. Here 9 is
  // refused, and a later test takes 10.
  const std::string inUse = Entries(100);
  // A well-formed scrambled copy, which one case below cuts short by 9 bytes.
  const std::string stored = EncodeDataBytes(ListText("QVAdult.dat"));
  // Each case spoils only QVAdult.dat and names text its error must hold. The cases cover transfer
  // faults, bodies that are not scrambled data, text with a zero byte or past kMaxDataFileText,
  // and lists with no entries or too few.
  const struct {
    const char* what;
    std::function<void()> spoil;
    std::string error;
  } cases[] = {
      {"404", [&] { server_.Fail("QVAdult.dat", HttpFileServer::Fault::kNotFound); },
       "HTTP/1.1 404 Not Found"},
      {"no answer", [&] { server_.Fail("QVAdult.dat", HttpFileServer::Fault::kSilent); },
       "Operation too slow"},
      {"body cut short", [&] { server_.Fail("QVAdult.dat", HttpFileServer::Fault::kCutShort); },
       "transfer closed with"},
      {"error page with status 200",
       [&] { server_.Put("QVAdult.dat", "<html><body>Maintenance</body></html>"); },
       "Damaged data file QVAdult.dat"},
      {"scrambled file cut short, served whole",
       [&] { server_.Put("QVAdult.dat", stored.substr(0, stored.size() - 9)); },
       "Damaged data file QVAdult.dat"},
      {"empty body", [&] { server_.Put("QVAdult.dat", ""); }, "Damaged data file QVAdult.dat"},
      // Refused at its first piece of text, long before the codec's bound.
      {"a megabyte that inflates to a gigabyte of zeros",
       [&] { server_.Put("QVAdult.dat", RepeatedBytesFile(uint64_t{1} << 30)); },
       "QVAdult.dat holds a zero byte"},
      {"blank lines past the bound",
       [&] { server_.Put("QVAdult.dat", RepeatedBytesFile(kMaxDataFileText + 1, '\n')); },
       "Damaged data file QVAdult.dat: Gzip text longer than " + std::to_string(kMaxDataFileText) +
           " bytes"},
      {"a zero byte after the entries",
       [&] { server_.Put("QVAdult.dat", EncodeDataBytes(Entries(100) + '\0' + "tail")); },
       "QVAdult.dat holds a zero byte"},
      {"an empty list", [&] { server_.Put("QVAdult.dat", EncodeDataBytes("")); },
       "QVAdult.dat holds no entries"},
      {"blank lines only", [&] { server_.Put("QVAdult.dat", EncodeDataBytes("\r\n  \r\n\t")); },
       "QVAdult.dat holds no entries"},
      {"nine of a hundred entries left",
       [&] { server_.Put("QVAdult.dat", EncodeDataBytes(Entries(9))); },
       "QVAdult.dat holds 9 entries where the list in force holds 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 100-entry list is put back before each case, since the file in force is what must
    // survive.
    root_.WriteFile(Filt("QVAdult.dat").substr(root_.Path().size()), EncodeDataBytes(inUse));
    // ServeAll puts every file back on the server before this case spoils QVAdult.dat.
    ServeAll();
    c.spoil();
    StoreScrambled("UN", 2);
    service_.StopWork();
    // Today's log is removed so that the lines searched belong to this pass alone.
    std::filesystem::remove(UpdateLogDir.Get() + "QV20260314.txt");
    RunPass();

    EXPECT_EQ(DataText(Filt("QVAdult.dat")), inUse);
    EXPECT_EQ(DataText(Filt("QVChat.dat")), ListText("QVChat.dat"));
    const std::vector<std::string> log = UpdateLog();
    // The error line must follow its Downloading line directly, and the next list must still be
    // tried.
    const auto failed = std::find(log.begin(), log.end(), "Downloading QVAdult.dat");
    ASSERT_NE(failed, log.end());
    ASSERT_NE(failed + 1, log.end());
    EXPECT_THAT(failed[1],
                ::testing::StartsWith("Unable to update QVAdult.dat . Error reported: "));
    EXPECT_THAT(failed[1], HasSubstr(c.error));
    EXPECT_EQ(failed[2], "Downloading QVAuctions.dat");
    // The last list came, so the pass counts the 17 lists and has the filter service reload
    // them; but one file was not taken, so the pass is not complete.
    EXPECT_THAT(log, ::testing::Not(::testing::Contains("Update process complete.")));
    EXPECT_EQ(
        ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LUNUM", Variant(-1)).AsInteger(),
        17);
  }
}

// A server that sends a byte a second never trips the read time-out: the download's time limit
// on the settable clock ends it, or a stop, which also ends the pass.
TEST_F(UpdatePassTest, ADownloadThatNeverEndsEndsAtItsTimeLimitOrAStop) {
  // StopRequested reads the flag that the ender thread may set.
  std::atomic<bool> stop = false;
  service_.Pass.StopRequested = [&stop] { return stop.load(); };
  // A 60 s read time-out never trips against a byte a second, so only the clock limit or the stop
  // can end the download.
  service_.Pass.ReadTimeout = 60s;
  const struct {
    const char* what;
    std::function<void()> end;
    const char* error;
    bool passGoesOn;
  } cases[] = {
      {"time limit", [] { Clock::Advance(kDownloadTimeLimit); },
       "The download did not end within 900 s", true},
      {"stop", [&stop] { stop = true; }, "The download was cancelled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServeAll();
    // At a byte a second these 1000 bytes outlast either way of ending the download.
    server_.Put("QVAdult.dat", std::string(1000, 'x'));
    server_.Fail("QVAdult.dat", HttpFileServer::Fault::kTrickle);
    server_.ClearRequests();
    stop = false;
    StoreScrambled("UN", 2);
    service_.StopWork();
    std::filesystem::remove(UpdateLogDir.Get() + "QV20260314.txt");
    // RunPass blocks this thread, so another thread waits until the server has seen the
    // QVAdult.dat request and then ends the download.
    std::thread ender([&] {
      platform::testing::WaitUntil(
          [&] { return ::testing::Matches(::testing::Contains("/QVAdult.dat"))(server_.Paths()); },
          30s);
      // For the time limit, the shared clock moves on by kDownloadTimeLimit, which the error
      // reports as 900 s.
      c.end();
    });
    RunPass();
    ender.join();

    const std::vector<std::string> log = UpdateLog();
    const auto failed = std::find(log.begin(), log.end(), "Downloading QVAdult.dat");
    ASSERT_NE(failed, log.end());
    ASSERT_NE(failed + 1, log.end());
    EXPECT_EQ(failed[1], std::string("Unable to update QVAdult.dat . Error reported: ") + c.error);
    const std::vector<std::string> paths = server_.Paths();
    // After the time limit the pass goes on to QVAuctions.dat. After a stop the failure line is
    // the last in the log, and QVAuctions.dat is never asked for.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/QVAuctions.dat"), c.passGoesOn ? 1 : 0);
    EXPECT_EQ(failed + 2 == log.end(), !c.passGoesOn);
  }
}

// Ten entries against 100 in force is exactly a tenth, so the list is taken and the pass
// completes.
TEST_F(UpdatePassTest, AListThatKeepsATenthOfTheEntriesInForceIsTaken) {
  root_.WriteFile(Filt("QVAdult.dat").substr(root_.Path().size()), EncodeDataBytes(Entries(100)));
  server_.Put("QVAdult.dat", EncodeDataBytes(Entries(10)));
  StoreScrambled("UN", 2);
  RunPass();
  EXPECT_EQ(DataText(Filt("QVAdult.dat")), Entries(10));
  EXPECT_EQ(UpdateLog().back(), "Update process complete.");
}

TEST_F(UpdatePassTest, AConfigurationWithAZeroByteIsRefusedAndThePassIsNotComplete) {
  root_.WriteFile(Filt("QVCfgs.dat").substr(root_.Path().size()), EncodeDataBytes("in use"));
  // The length 9 keeps the three zero bytes that a C string would drop.
  server_.Put("QVCfgs.dat", EncodeDataBytes(std::string("FTI=15\0\0\0", 9)));
  StoreScrambled("UN", 2);
  RunPass();
  // The refused configuration leaves the one in force, while the lists are still fetched.
  EXPECT_EQ(DataText(Filt("QVCfgs.dat")), "in use");
  const std::vector<std::string> log = UpdateLog();
  EXPECT_THAT(log, ::testing::Contains("Unable to update Filter Config Deltas . Error reported: "
                                       "QVCfgs.dat holds a zero byte"));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("Update process complete.")));
  EXPECT_EQ(DataText(Filt("QVAdult.dat")), ListText("QVAdult.dat"));
}

TEST_F(UpdatePassTest, ACountryDatabaseThatDoesNotOpenNeverTakesOver) {
  // A good country database already lies in the temporary folder, and the served page must not
  // replace it.
  root_.WriteFile("var/lib/talvo/tmp/ip58.tmp", CountryDatabase());
  server_.Put("ip58.dat", "<html><body>Not here</body></html>");
  StoreScrambled("UN", 5);
  RunPass();

  EXPECT_EQ(platform::testing::ReadFile(Temp("ip58.tmp")), CountryDatabase());
  const std::vector<std::string> log = UpdateLog();
  // ip58.dat is the last list, so its error ends the log.
  EXPECT_EQ(log.back(),
            "Unable to update ip58.dat . Error reported: ip58.dat is not a country database");
  // The other lists are in place and stamped, but the pass is not complete: the request stays
  // and the filter service is not told to reload.
  EXPECT_EQ(DataText(Filt("QVSearchWords.dat")), ListText("QVSearchWords.dat"));
  EXPECT_EQ(Stamp("UPF"), StampText(Clock::Now()));
  EXPECT_EQ(StoredScrambled("UNF"), 0);
  EXPECT_EQ(StoredScrambled("UN"), 5);
  EXPECT_FALSE(Stored("LUNUM"));
  EXPECT_FALSE(Stored("RLD"));
}

TEST_F(UpdatePassTest, ACountryDatabaseIsNeverLeftInAFolderOthersCanWrite) {
  // The filter service takes what lies there, so a folder others can write is refused.
  const std::string folder = Temp("");
  std::filesystem::create_directories(folder);
  // Mode 0777 lets other users write the folder, so the pass must refuse to place ip58.tmp there.
  std::filesystem::permissions(folder, std::filesystem::perms(0777));
  StoreScrambled("UN", 5);
  RunPass();

  EXPECT_FALSE(std::filesystem::exists(Temp("ip58.tmp")));
  // The error names the folder without its trailing slash.
  EXPECT_EQ(UpdateLog().back(), "Unable to update ip58.dat . Error reported: "
                                "Temporary folder refused: " +
                                    folder.substr(0, folder.size() - 1) +
                                    " can be written by other users");
  EXPECT_EQ(DataText(Filt("QVSearchWords.dat")), ListText("QVSearchWords.dat"));
}

TEST_F(UpdatePassTest, FailedDeltasAreReportedAndTriedAgainAtTheNextPass) {
  // A UPC two hours old makes the deltas due, while a fresh UPF and UNF of 0 keep the lists back.
  const auto old = Clock::Now() - 2h;
  StoreStamp("UPC", old);
  StoreStamp("UPF", Clock::Now());
  StoreScrambled("UNF", 0);
  StoreText("UDSD", server_.Host());
  server_.Fail("QVCfgs.dat", HttpFileServer::Fault::kNotFound);
  // An unscrambled body fails the gzip header check.
  server_.Put("QVDeltas.dat", "not scrambled");
  RunPass();

  const std::string cfgError =
      "Unable to update Filter Config Deltas . Error reported: HTTP/1.1 404 Not Found";
  EXPECT_EQ(UpdateLog(),
            (std::vector<std::string>{
                "Downloading Filter Cfg Deltas", cfgError, "Downloading Filter App Deltas",
                "Unable to update Filter App Deltas . Error reported: "
                "Damaged data file QVDeltas.dat: Not gzip data: bad header"}));
  EXPECT_THAT(Console(), ::testing::Contains(cfgError));
  // The failed step keeps its old stamp, writes no UNC, sets no reload and leaves no QVDeltas.dat.
  EXPECT_EQ(Stamp("UPC"), StampText(old));
  EXPECT_FALSE(Stored("UNC"));
  EXPECT_FALSE(Stored("RLD"));
  EXPECT_FALSE(std::filesystem::exists(Filt("QVDeltas.dat")));

  // Five minutes on, the deltas are due still.
  server_.ClearRequests();
  ServeAll();
  Pass(kPassInterval);
  EXPECT_EQ(server_.Paths(), (std::vector<std::string>{"/QVCfgs.dat", "/QVDeltas.dat"}));
  EXPECT_EQ(Stamp("UPC"), StampText(Clock::Now()));
}

TEST_F(UpdatePassTest, ARefusedConnectionFailsEveryDownload) {
  std::string refused;
  {
    // The server is destroyed at the closing brace, leaving a host where connections are refused.
    HttpFileServer gone;
    refused = gone.Host();
  }
  StoreText("UDS", refused);
  RunPass();
  const std::vector<std::string> log = UpdateLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_THAT(log[1],
              ::testing::StartsWith("Unable to update Filter Config Deltas . Error reported: "));
  // Matching "onnect" accepts the message whether it says Connect or connect.
  EXPECT_THAT(log[1], HasSubstr("onnect"));
  // Nineteen failures: the configuration deltas and the 18 lists. With no UDSD, the app deltas are
  // not tried.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("Unable"); }),
            19);
  EXPECT_FALSE(Stored("RLD"));
  EXPECT_FALSE(std::filesystem::exists(Temp("ip58.tmp")));
}

TEST_F(UpdatePassTest, AStampThatIsNoDateEndsEveryPassWithAnEventLogEntry) {
  // The service starts once, and each Pass after that runs the scheduled pass again with the next
  // stamp.
  Start();
  // A year past what the clock holds would wrap the hours since the stamp.
  for (const std::string stamp : {"Never", "1/1/9999", "12/31/2262 23:59:59"}) {
    // Each stamp is written as the QV value of UPF, where the pass cannot read it as a date.
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\UPF", "QV", Variant(stamp));
    Pass(kFirstPassDelay);
    EXPECT_TRUE(server_.Requests().empty()) << stamp;
    // The thrown pass fetches nothing and leaves the timer at kFirstPassDelay, and the service
    // writes the exception to the event log.
    EXPECT_EQ(service_.svTimer->Interval(), kFirstPassDelay) << stamp;
    EXPECT_NE(platform::testing::ReadFile(platform::SystemPaths::EventLogFile())
                  .find("TALVO Update Service terminated with exception '" + stamp +
                        "' is not a valid date and time"),
              std::string::npos)
        << stamp;
  }
  // Deleting the value mends it.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\UPF", "QV",
                  Variant(StampText(Clock::Now())));
  Pass(kFirstPassDelay);
  // With a valid stamp the pass finishes, and the timer moves to kPassInterval.
  EXPECT_EQ(service_.svTimer->Interval(), kPassInterval);
}

// The product is chosen from the files in the program folder. A QX marker wins over QV, any marker
// wins over a program, a program alone gives QV, and an empty folder gives an empty tag.
TEST_F(UpdatePassTest, TheProductBesideTheProgramChoosesListsTagsAndFolders) {
  const std::string app = "opt/morvane/";
  const struct {
    const char* what;
    std::vector<const char*> files;
    const char* tag;
    const char* detected;
    const char* agent;
    std::vector<std::string> paths;  // what a forced pass fetches
  } cases[] = {
      {"ad blocker marker",
       {"#QX.txt", "#QV.txt"},
       "QX",
       "Fennack Installed",
       "TALVO-QX v19 ",
       {"/QVQXCfgs.dat", "/QVQXAds.dat", "/ip58.dat"}},
      {"lock-out marker", {"#QW.txt"}, "QW", "Pellisk Installed", "TALVO-QW v19 ", {"/ip58.dat"}},
      {"parental program, no marker",
       {"QV11B.exe"},
       "QV",
       "Morvane Installed",
       "TALVO-QV v20.10.5 ",
       {}},
      {"marker wins over programs",
       {"#QW.txt", "Fennack.exe"},
       "QW",
       "Pellisk Installed",
       "TALVO-QW v19 ",
       {"/ip58.dat"}},
      {"nothing", {}, "", nullptr, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_.Path() + app);
    // The .keep file keeps the folder present when a case plants no files.
    root_.WriteFile(app + ".keep", "");
    for (const char* file : c.files) root_.WriteFile(app + file, "");
    InitFolders();
    AppDir.Set(root_.Path() + app);
    server_.ClearRequests();
    StoreScrambled("UN", 2);
    Console();
    // A separate TUpdatePass with its own timer runs one pass at once through svTimerTimer,
    // outside the service.
    TUpdatePass pass;
    pass.ReadTimeout = 1s;
    platform::ServiceTimer timer(service_.IoContext(), kFirstPassDelay, [] {});
    pass.svTimerTimer(timer);

    EXPECT_EQ(pass.ProductTag(), c.tag);
    const std::vector<std::string> console = Console();
    // The console line after the first names the product found. With no product, that line is the
    // filter folder's.
    if (c.detected != nullptr) {
      ASSERT_GE(console.size(), 2u);
      EXPECT_EQ(console[1], c.detected);
    } else {
      EXPECT_EQ(console[1], "Filter dir: " + FiltDir.Get());
    }
    std::vector<std::string> paths = server_.Paths();
    // QV's forced pass asks for 19 files, the configuration deltas and the 18 lists, because there
    // is no UDSD for app deltas.
    if (std::string(c.tag) == "QV") {
      EXPECT_EQ(paths.size(), 19u);
    } else {
      EXPECT_EQ(paths, c.paths);
    }
    for (const HttpFileServer::Request& request : server_.Requests()) {
      EXPECT_THAT(request.userAgent, ::testing::StartsWith(c.agent));
    }
    // A pass stamps the configuration step under the product's tag (the default value when
    // there is none).
    EXPECT_EQ(Stamp("UPC", c.tag), StampText(Clock::Now()));
  }
}

TEST_F(UpdatePassTest, TheAdBlockersFilesAndLogGoWhereItsOwnAre) {
  // With a QX marker beside QV's, the fetched files are stored under the names QV uses:
  // QVQXAds.dat as QVAds.dat and QVQXCfgs.dat as QVCfgs.dat.
  root_.WriteFile("opt/morvane/#QX.txt", "");
  StoreScrambled("UN", 2);
  RunPass();
  EXPECT_EQ(DataText(Filt("QVAds.dat")), ListText("QVQXAds.dat"));
  EXPECT_EQ(DataText(Filt("QVCfgs.dat")), ListText("QVQXCfgs.dat"));
  EXPECT_FALSE(std::filesystem::exists(Filt("QVQXAds.dat")));
  EXPECT_THAT(Console(), ::testing::IsSupersetOf({"Downloaded " + Filt("QVAds.dat"),
                                                  "Updated " + Filt("QVQXAds.dat")}));
  // Its log is named by the date alone in QXUpdateLogDir, and QV's log of the day stays empty.
  EXPECT_EQ(
      UpdateLog(QXUpdateLogDir.Get() + "20260314.txt"),
      (std::vector<std::string>{"Downloading Filter Cfg Deltas", "Downloaded " + Filt("QVCfgs.dat"),
                                "Downloading Filters", "Downloading QVQXAds.dat",
                                "Updated " + Filt("QVQXAds.dat"), "Downloading ip58.dat",
                                "Updated " + Filt("ip58.dat"), "Update process complete."}));
  EXPECT_TRUE(UpdateLog().empty());
}

// With fresh stamps and no request, the QW product still fetches ip58.dat on both the first and a
// later pass, counting one list and asking for a reload each time.
TEST_F(UpdatePassTest, TheLockOutProductFetchesTheCountryDatabaseAtEveryPass) {
  std::filesystem::remove(root_.Path() + "opt/morvane/#QV.txt");
  root_.WriteFile("opt/morvane/#QW.txt", "");
  StoreScrambled("UNF", 0);
  StoreScrambled("UN", 0);
  StoreStamp("UPF", Clock::Now(), "QW");
  StoreStamp("UPC", Clock::Now(), "QW");
  Start();
  for (int pass = 0; pass < 2; ++pass) {
    server_.ClearRequests();
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RLD", Variant(false));
    Pass(pass == 0 ? kFirstPassDelay : kPassInterval);
    EXPECT_EQ(server_.Paths(), std::vector<std::string>{"/ip58.dat"});
    EXPECT_EQ(
        ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LUNUM", Variant(-1)).AsInteger(), 1);
    EXPECT_TRUE(
        ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RLD", Variant(false)).AsBoolean());
  }
  // For QW the filter folder lies under the system data root.
  EXPECT_EQ(FiltDir.Get(), platform::SystemPaths::DataRoot() + "Kelderan/Pellisk/Geo/");
  // Its update log is named by the tag QW and the date, in UpdateLogDir.
  EXPECT_THAT(UpdateLog(UpdateLogDir.Get() + "QW20260314.txt"),
              ::testing::Contains("Downloading Filter Cfg Deltas"));
}

}  // namespace
}  // namespace morvane::updatesvc::testing
