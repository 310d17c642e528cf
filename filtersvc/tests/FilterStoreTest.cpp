/*
 * Tests LoadFilterLists and the store it fills: a reload reads the user lists, then the custom
 * ones, then the category files of the given settings, files their entries, applies their control
 * lines and puts lists, settings and switches in force together as one view read through
 * FilterStore.Read(). The fixture writes the console receiver's port to the settings key before
 * starting the UDP logger, fixes the clock, and clears the store, so each test sees console lines,
 * activity and debug logs from its own reload only. TearDown puts back the globals tests change.
 * Lists are written encoded by EncodeDataBytes; ConsoleLines drains the gzip-compressed datagrams
 * sent so far.
 */
#include "filtersvc/lists/FilterStore.h"

#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::ReadFile;
using ::testing::Contains;
using testing::DumpStore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PublishLists;
using testing::ResetFilterStore;
using testing::SettingsInForce;
using ::testing::StartsWith;
using testing::SwitchesInForce;

// A private machine whose console channel comes to the test, on 15 May 2024 at 10:30, with an
// empty store and no category files.
class FilterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    Write(CfgDir.Get() + "logdebug.dat", "");
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                    Variant(EncodeScrambledInt(console_.Port())));
    StartLoggerUDP();
    LogFilePrefix.Set("QV");
    // The fixed date names the activity log QV20240515.txt, as read further down.
    platform::Clock::SetNow(platform::testing::LocalTime(2024, 5, 15, 10, 30, 0));
    ResetFilterStore();
  }
  // Undoes what tests change: the timer period, the machine ID, and BLKFS, which is written back
  // and reread only when a test turned it on.
  void TearDown() override {
    StopLoggerUDP();
    ResetFilterStore();
    WantedFTI = 30;
    MachineID.Set("");
    if (FilterServiceSettings.BLKFS()) {
      WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "BLKFS", Variant(false));
      FilterServiceSettings.ReadStartValues();
    }
  }

  void Write(const std::string& path, const std::string& content) {
    // TempRoot takes paths relative to itself, so the root's own prefix is cut from the full
    // folder path.
    root_.WriteFile(path.substr(root_.Path().size()), content);
  }
  void WriteList(const std::string& path, const std::string& text) {
    Write(path, EncodeDataBytes(text));
  }
  std::vector<std::string> ConsoleLines() {
    std::vector<std::string> lines;
    // Ends at the first 300 ms without a datagram, so it collects what was sent before the call.
    while (std::optional<std::string> datagram = console_.Receive(300ms)) {
      lines.push_back(GzipDecompress(*datagram));
    }
    return lines;
  }

  platform::testing::TempRoot root_;
  platform::testing::UdpReceiver console_;
  // Starts empty each test; tests add category files and values before reloading.
  TFilterSettings settings_;  // what a reload of the test loads
};

TEST_F(FilterStoreTest, ReloadLoadsUserThenCustomThenCategoryFilesInOrder) {
  WriteList(UserDir.Get() + "QVBlock.dat", "M shared.example\nM user.example\n");
  WriteList(UserDir.Get() + "QVAllow.dat", "!M fine.example\n");
  Write(UserDir.Get() + "notes.txt", "M notes.example\n");
  std::filesystem::create_directories(UserDir.Get() + "Old.dat");
  WriteList(CustomDir.Get() + "Extra.dat", "H spy.exe\n");
  WriteList(FiltDir.Get() + "QVAdult.dat", "M shared.example\nM adult.example\n");
  WriteList(FiltDir.Get() + "QVProxies.dat", "M proxy.example\n");
  for (const char* name : {"QVAdult.dat", "Missing.dat", "QVProxies.dat"})
    AddCategoryFile(settings_.CategoryFiles, name);

  // Five files are loaded: QVAllow and QVBlock (notes.txt is not a .dat file and Old.dat is a
  // folder), Extra, QVAdult and QVProxies; Missing.dat is not counted.
  EXPECT_EQ(LoadFilterLists(settings_), 5);

  EXPECT_FALSE(ListsLoading);
  // User files found are listed by name, Old.dat included, but only regular files are loaded;
  // category files load in settings order.
  EXPECT_THAT(ConsoleLines(), ElementsAre("Found user filter: " + UserDir.Get() + "Old.dat",
                                          "Found user filter: " + UserDir.Get() + "QVAllow.dat",
                                          "Found user filter: " + UserDir.Get() + "QVBlock.dat",
                                          "Loading user filter: " + UserDir.Get() + "QVAllow.dat",
                                          "Loading user filter: " + UserDir.Get() + "QVBlock.dat",
                                          "Loading custom filter: " + CustomDir.Get() + "Extra.dat",
                                          "Loading filter: " + FiltDir.Get() + "QVAdult.dat",
                                          "Loading filter: " + FiltDir.Get() + "QVProxies.dat"));
  // The user lists come first, so their entry decides a host listed twice.
  EXPECT_THAT(DumpStore(), ElementsAre("BlockedDomains:shared.example|Immediate",
                                       "BlockedDomains:user.example|Immediate",
                                       "BlockedDomains:adult.example|Adults Only",
                                       "BlockedDomains:proxy.example|Security Circumvention",
                                       "AllowedDomains:fine.example", "FlaggedPrograms:spy.exe"));
}

// A list of `count` "M" lines, long enough to be read in several chunks.
std::string LongList(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "M " + prefix + std::to_string(i) + ".example\r\n";
  return text;
}

TEST_F(FilterStoreTest, ALongFileIsFiledInFileOrderAndItsValidityLineCountsItsLines) {
  WriteList(FiltDir.Get() + "QVAdult.dat",
            "X 20251231\r\n" + LongList("host", 6000) + "\r\nlast.example");
  AddCategoryFile(settings_.CategoryFiles, "QVAdult.dat");

  EXPECT_EQ(LoadFilterLists(settings_), 1);

  std::vector<std::string> expected;
  for (int i = 0; i < 6000; ++i) {
    expected.push_back("BlockedDomains:host" + std::to_string(i) + ".example|Adults Only");
  }
  expected.push_back("BlockedDomainEndings:elpmaxe.tsal|Adults Only");
  EXPECT_EQ(DumpStore(), expected);
  EXPECT_THAT(ConsoleLines(),
              Contains(StartsWith("Filter (QVAdult) contains 6003 pattern definitions ")));
}

TEST_F(FilterStoreTest, AFileThatCannotBeDecodedIsLoggedAndAddsNothing) {
  // Long enough that its lines come in many chunks before the damage shows.
  std::string damaged = EncodeDataBytes(LongList("bad", 6000));
  // Damage near the end means many lines decode before the failure; none of them stay in the
  // store.
  damaged[damaged.size() - 6] ^= 0x55;  // inside the trailer's checksum
  Write(UserDir.Get() + "QVBlock.dat", damaged);
  Write(CustomDir.Get() + "Garbage.dat", "not a list");
  WriteList(FiltDir.Get() + "QVAdult.dat", "M adult.example\n");
  AddCategoryFile(settings_.CategoryFiles, "QVAdult.dat");

  // The count includes both undecodable files, so it is 3 although only QVAdult adds entries.
  EXPECT_EQ(LoadFilterLists(settings_), 3);

  EXPECT_THAT(DumpStore(), ElementsAre("BlockedDomains:adult.example|Adults Only"));
  const std::string activity = ReadFile(ActivityLogDir.Get() + "QV20240515.txt");
  EXPECT_THAT(activity, HasSubstr("[ERR] Decompress error on " + UserDir.Get() + "QVBlock.dat; "));
  EXPECT_THAT(activity,
              HasSubstr("[ERR] Decompress error on " + CustomDir.Get() + "Garbage.dat; "));
  const std::string debug = ReadFile(DebugLogDir.Get() + "QVDebug.txt");
  EXPECT_THAT(debug, HasSubstr(") - Decompress error on " + UserDir.Get() + "QVBlock.dat; "));
  EXPECT_THAT(debug, HasSubstr(") - Decompress error on " + CustomDir.Get() + "Garbage.dat; "));
}

TEST_F(FilterStoreTest, LoadingAMissingFileLogsItToTheDebugLog) {
  // A fresh builder and controls, as LoadFilterFile needs, without going through a reload.
  TFilterListsBuilder lists;
  TListControls controls;
  LoadFilterFile(FiltDir.Get() + "Gone.dat", lists, controls);
  EXPECT_THAT(ReadFile(DebugLogDir.Get() + "QVDebug.txt"),
              HasSubstr(") - Decompress error - file not found: " + FiltDir.Get() + "Gone.dat"));
}

TEST_F(FilterStoreTest, HostsFileIsReplacedByTheCopyTheAdultCategoryChooses) {
  const std::string hosts = HostsDir.Get() + "hosts";
  Write(hosts, "127.0.0.1 localhost\n");
  WriteList(FiltDir.Get() + "QVAdult.dat", "M adult.example\n");
  WriteList(FiltDir.Get() + "QVGambling.dat", "M bet.example\n");

  // Neither copy exists: the hosts file stays.
  AddCategoryFile(settings_.CategoryFiles, "QVAdult.dat");
  // The Adult category chooses hosts.ss, but neither copy exists yet, so the hosts file is left as
  // it was.
  LoadFilterLists(settings_);
  EXPECT_EQ(ReadFile(hosts), "127.0.0.1 localhost\n");

  Write(HostsDir.Get() + "hosts.ss", "safe search entries\n");
  Write(HostsDir.Get() + "hosts.std", "standard entries\n");
  LoadFilterLists(settings_);
  EXPECT_EQ(ReadFile(hosts), "safe search entries\n");

  settings_.CategoryFiles.clear();
  AddCategoryFile(settings_.CategoryFiles, "QVGambling.dat");
  LoadFilterLists(settings_);
  // Without the Adult category the standard copy is chosen.
  EXPECT_EQ(ReadFile(hosts), "standard entries\n");
}

TEST_F(FilterStoreTest, RepeatedReloadsGiveTheSameListsAndKeepControlSwitches) {
  // With BLKFS on, the store also holds frostwire.exe, limewire.exe and torrent.exe after the
  // user's own program.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "BLKFS", Variant(true));
  FilterServiceSettings.ReadStartValues();
  MachineID.Set("ABC123");
  // "FCP20ABC123" carries this machine's ID, so it sets ProcessReportOn.
  WriteList(UserDir.Get() + "QVBlock.dat", "P game.exe\nFCP20ABC123 true\n");
  WriteList(CustomDir.Get() + "Rules.dat", "R casino\nU poker\nBU q=safe\n{bad text}\n");

  EXPECT_EQ(LoadFilterLists(settings_), 2);
  const std::vector<std::string> first = DumpStore();
  // "R" and "U" lines dump with empty fields, and "{bad text}" is filed as a page text.
  EXPECT_THAT(first, ElementsAre("BlockedHostPatterns:|", "URLPatterns:|",
                                 "BlockedPrograms:game.exe", "BlockedPrograms:frostwire.exe",
                                 "BlockedPrograms:limewire.exe", "BlockedPrograms:torrent.exe",
                                 "PageTexts:bad text", "SearchRewrites:q=safe"));
  EXPECT_TRUE(SwitchesInForce().ProcessReportOn);
  LoadFilterLists(settings_);
  EXPECT_EQ(DumpStore(), first);

  // A switch keeps its value when its line goes away.
  WriteList(UserDir.Get() + "QVBlock.dat", "P game.exe\n");
  LoadFilterLists(settings_);
  EXPECT_TRUE(SwitchesInForce().ProcessReportOn);

  // Clearing empties every list the dump shows.
  ClearFilterLists();
  EXPECT_THAT(DumpStore(), IsEmpty());
}

TEST_F(FilterStoreTest, AReloadPutsItsListsSettingsAndSwitchesInForceTogether) {
  MachineID.Set("ABC123");
  // Control lines for this machine: the user file sets the period to 450, the category file later
  // to 200.
  WriteList(UserDir.Get() + "QVBlock.dat", "FTM20ABC123 450\nFSS20ABC123 true\nM user.example\n");
  WriteList(FiltDir.Get() + "QVAdult.dat", "FTM20ABC123 200\nM adult.example\n");
  AddCategoryFile(settings_.CategoryFiles, "QVAdult.dat");
  settings_.TextMatches = 7;
  settings_.SettingsToken = "1017";

  // Every reader sees the old content until the one swap.
  ASSERT_FALSE(SwitchesInForce().SearchReportOn);
  ASSERT_EQ(LoadFilterLists(settings_), 2);

  const TFilterStore::View inForce = FilterStore.Read();
  EXPECT_EQ(inForce.Lists().BlockedHosts().size(), 2u);
  EXPECT_EQ(inForce.Settings().TextMatches, 7);
  EXPECT_EQ(inForce.Settings().SettingsToken, "1017");
  EXPECT_EQ(inForce.Settings().CategoryFiles, settings_.CategoryFiles);
  EXPECT_TRUE(inForce.Switches().SearchReportOn);
  // The control lines of all files, in file order: the category file's period wins.
  EXPECT_EQ(WantedFTI, 200);
  // The last period applied also reaches the registry value "FTI".
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FTI", Variant(0)).AsInteger(),
            200);
  std::vector<std::string> periods;
  for (const std::string& line : ConsoleLines()) {
    if (line.starts_with("Timer interval")) periods.push_back(line);
  }
  EXPECT_THAT(periods, ElementsAre("Timer interval: 450", "Timer interval: 200"));
}

// The view is held on this thread, so reloading or clearing must throw rather than swap the store
// under it.
TEST_F(FilterStoreTest, AReloadFromInsideAViewFailsAndChangesNothing) {
  PublishLists({{FiltDir.Get() + "QVAdult.dat", "M kept.example\n"}});
  {
    TFilterStore::View inForce = FilterStore.Read();
    EXPECT_THROW(LoadFilterLists(settings_), std::logic_error);
    EXPECT_THROW(ClearFilterLists(), std::logic_error);
    EXPECT_FALSE(ListsLoading);
    // The view still sees the published list, and the store keeps it after the view ends.
    EXPECT_EQ(inForce.Lists().BlockedHosts().size(), 1u);
  }
  EXPECT_THAT(DumpStore(), ElementsAre("BlockedDomains:kept.example|Adults Only"));
}

TEST_F(FilterStoreTest, FlaggedProgramsAreFoundInTheRunningProgramsPaths) {
  // This test's own program runs; no program path holds the second entry.
  PublishLists({{FiltDir.Get() + "Flags.dat", "H FILTERSVC?TESTS\nH no-such-program.exe\n"}});
  std::string text = "flagged: ";
  EXPECT_TRUE(FindFlaggedProcesses(text));
  // Each running program whose path matches the first entry adds it to the text, followed by a
  // space, one or more times.
  EXPECT_TRUE(std::regex_match(text, std::regex("flagged: (FILTERSVC\\?TESTS )+"))) << text;

  PublishLists({{FiltDir.Get() + "Flags.dat", "H no-such-program.exe\n"}});
  std::string none;
  // No match leaves the text untouched and returns false.
  EXPECT_FALSE(FindFlaggedProcesses(none));
  EXPECT_THAT(none, IsEmpty());
}

}  // namespace
}  // namespace morvane
