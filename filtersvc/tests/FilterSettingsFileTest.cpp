/*
 * Checks how the filter settings of the console user are loaded: LoadFilters reads the user's .cfg
 * file from CfgDir, or the default nffcfg.cfg (writing it first when it is missing), and derives
 * the settings in force, such as category digits, category list files, text strictness and the
 * settings token. It reloads the lists of FiltDir only when the set of category files changed or a
 * full load is asked for, clears the stored RLD flag and sends its progress to the console over
 * UDP. The fixture sets up the settings key, the folders, the console port, the logger and a
 * frozen clock before each test; helpers write the encoded files and pick this module's lines out
 * of the console datagrams.
 */
#include "filtersvc/lists/FilterSettingsFile.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OsDetect.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/StringList.h"
#include "platform/Clock.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane {
namespace {
using testing::ChangeSettings;
using testing::ResetFilterStore;
using testing::SettingsInForce;

using namespace std::chrono_literals;
using platform::testing::LocalTime;
using platform::testing::UdpReceiver;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How long SettingsConsoleLines waits for another datagram before it takes the console to be
// drained.
constexpr auto kQuiet = 300ms;
// One digit for each hour of the week, 7 × 24 = 168; '0' marks an active hour, '1' a resting one.
const std::string kNoRest(168, '0');
const std::string kAlwaysRest(168, '1');

// A week mask in which only the given hour rests; day 1 is Sunday.
std::string RestingAt(int day, int hour) {
  // Wednesday (4) at 10 gives index 3 × 24 + 10 = 82.
  std::string mask = kNoRest;
  mask[static_cast<size_t>((day - 1) * 24 + hour)] = '1';
  return mask;
}
constexpr int kWednesday = 4;

// The lines this module sends; the reload sends its own between them.
bool IsSettingsLine(const std::string& line) {
  for (const char* prefix :
       {"Previous filter config", "Loading filter config", "Loading default filter config",
        "Filter config loaded", "Filters did not change"}) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// The stored reload flag; a completed load clears it.
bool RLDStored() {
  return FilterServiceSettings.ReadRLD();
}

// The page texts in force: each list file of a test holds one, so they tell which files the
// last reload loaded.
std::vector<std::string> PageTexts() {
  return FilterStore.Read().Lists().PageTexts();
}

// Reads 0 when the value is absent.
int32_t MaxCacheTtlStored() {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, DnsCacheParametersKey, "MaxCacheTtl", Variant(0))
      .AsInteger();
}

// A private machine whose console channel comes to the test, on Wednesday 15 May 2024 at
// 10:30 local time, with "alice" at the console.
class FilterSettingsFileTest : public ::testing::Test {
 protected:
  // The console port is stored scrambled before the logger starts, so the lines the logger sends
  // reach console_.
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    WriteInRoot(CfgDir.Get() + "logdebug.dat", "");
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                    Variant(EncodeScrambledInt(console_.Port())));
    StartLoggerUDP();
    platform::Clock::SetNow(LocalTime(2024, 5, 15, 10, 30, 0));
    CurrentUser.Set("alice");
    // Each test starts with no lists loaded, so the first load counts as a change.
    ResetFilterStore();
  }
  void TearDown() override { StopLoggerUDP(); }

  void WriteInRoot(const std::string& path, const std::string& content) {
    // The folder paths are absolute under root_; WriteFile takes a path relative to the root, so
    // the prefix is cut off.
    root_.WriteFile(path.substr(root_.Path().size()), content);
  }
  void WriteSettings(const std::string& fileName, const TStringList& lines) {
    WriteInRoot(CfgDir.Get() + fileName, EncodeDataBytes(ListText(lines)));
  }
  // A list file holding the one page text `text`.
  void WriteList(const std::string& fileName, const std::string& text) {
    // The bracketed text becomes the list's page text, which PageTexts reports after a reload.
    WriteInRoot(FiltDir.Get() + fileName, EncodeDataBytes("[" + text + "]\r\n"));
  }

  // The settings lines sent since the last call.
  std::vector<std::string> SettingsConsoleLines() {
    std::vector<std::string> lines;
    // Datagrams are gzip-compressed; lines of the reload itself are dropped, keeping only this
    // module's lines in order.
    while (std::optional<std::string> datagram = console_.Receive(kQuiet)) {
      std::string line = GzipDecompress(*datagram);
      if (IsSettingsLine(line)) lines.push_back(line);
    }
    return lines;
  }

  platform::testing::TempRoot root_;
  UdpReceiver console_;
};

TEST_F(FilterSettingsFileTest, MissingDefaultFileIsWrittenAndReadForAUserWithoutOne) {
  WriteList("QVDeltas.dat", "deltas");
  WriteList("QVBodyWords.dat", "body words");  // QVSearchWords.dat absent
  FilterServiceSettings.WriteRLD(true);
  ChangeSettings([&](TFilterSettings& s) { s.SafeSiteRedirect = true; });

  // Returns the number of categories that are on and not resting this hour: qvadult, qvproxies and
  // ogo.
  EXPECT_EQ(LoadFilters(false), 3);

  // The default file is written as ".cfg"; no ".txt" copy appears.
  ASSERT_TRUE(std::filesystem::exists(CfgDir.Get() + "nffcfg.cfg"));
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "nffcfg.txt"));
  TStringList written;
  DecodeDataFile(CfgDir.Get() + "nffcfg.cfg", written);
  // Thirteen categories with no resting hour, of which only qvadult, qvproxies and ogo are on,
  // then the default strictness of 3.
  EXPECT_THAT(written,
              ElementsAre("1;qvadult;" + kNoRest, "0;qvmaluri;" + kNoRest, "0;qvk12fun;" + kNoRest,
                          "0;qvgambling;" + kNoRest, "0;qvjobs;" + kNoRest, "0;qvk12;" + kNoRest,
                          "0;qvdating;" + kNoRest, "0;qvfreeemail;" + kNoRest,
                          "1;qvproxies;" + kNoRest, "0;qvsclnet;" + kNoRest, "0;qvchat;" + kNoRest,
                          "0;qvauctions;" + kNoRest, "1;ogo;" + kNoRest, "TEXTMATCHES=3"));

  // One digit for each category line, in file order.
  EXPECT_EQ(SettingsInForce().CategoryDigits, "1000000010001");
  EXPECT_EQ(SettingsInForce().TextMatches, 3);
  EXPECT_TRUE(SettingsInForce().AnyCategoryEnabled);
  EXPECT_TRUE(SettingsInForce().ProxiesOn);
  EXPECT_FALSE(SettingsInForce().AllowGoodOnly);
  // The load replaces every setting, so the SafeSiteRedirect set before it does not survive.
  EXPECT_FALSE(SettingsInForce().SafeSiteRedirect);
  // QVCfgs.dat and the two lists present in FiltDir come right after qvadult; QVSearchWords.dat
  // does not exist and is left out.
  EXPECT_THAT(SettingsInForce().CategoryFiles,
              ElementsAre("qvadult.dat", "QVCfgs.dat", "QVDeltas.dat", "QVBodyWords.dat",
                          "qvproxies.dat", "ogo.dat"));
  // Digits, strictness, and the one ".cfg" file of CfgDir.
  EXPECT_EQ(SettingsInForce().SettingsToken, "100000001000131");
  EXPECT_EQ(SettingsInForce().LanguageTag, GetLocaleString(LOCALE_SABBREVLANGNAME));

  EXPECT_THAT(
      SettingsConsoleLines(),
      ElementsAre("Previous filter config not found. Creating default configuration.",
                  "Loading default filter config.", "Filter config loaded for user alice."));
  // Only the files that exist load: qvadult.dat and the others are absent, so the two lists
  // written above give the page texts.
  EXPECT_THAT(PageTexts(), ElementsAre("deltas", "body words"));
  EXPECT_FALSE(RLDStored());
  // The load also sets the DNS cache's MaxCacheTtl to 86400.
  EXPECT_EQ(MaxCacheTtlStored(), 86400);
}

TEST_F(FilterSettingsFileTest, UsersOwnFileElseTheExistingDefault) {
  WriteSettings("nffcfg.cfg", {"1;qvchat;", "TEXTMATCHES=4"});
  // The file name keeps the case written in the settings: QVGambling.dat.
  WriteSettings("alice.cfg", {"0;qvadult;" + kNoRest, "1;QVGambling;" + kNoRest, "ALLOWGOODONLY=1",
                              "TEXTMATCHES=1", "USERGENDER=f", "USERYOB=2012"});

  EXPECT_EQ(LoadFilters(false), 1);
  EXPECT_EQ(SettingsInForce().CategoryDigits, "01");
  EXPECT_EQ(SettingsInForce().TextMatches, 1);
  EXPECT_TRUE(SettingsInForce().AllowGoodOnly);
  EXPECT_FALSE(SettingsInForce().ProxiesOn);
  EXPECT_THAT(SettingsInForce().CategoryFiles, ElementsAre("QVCfgs.dat", "QVGambling.dat"));
  // Digits "01", strictness 1, and 2 for the two .cfg files now in CfgDir.
  EXPECT_EQ(SettingsInForce().SettingsToken, "0112");
  EXPECT_THAT(SettingsConsoleLines(), ElementsAre("Loading filter config for user alice.",
                                                  "Filter config loaded for user alice."));

  // bob has no file of his own, so the existing default is read instead.
  CurrentUser.Set("bob");
  EXPECT_EQ(LoadFilters(false), 1);
  EXPECT_EQ(SettingsInForce().CategoryDigits, "1");
  EXPECT_EQ(SettingsInForce().TextMatches, 4);
  EXPECT_FALSE(SettingsInForce().AllowGoodOnly);
  EXPECT_THAT(SettingsInForce().CategoryFiles, ElementsAre("qvchat.dat", "QVCfgs.dat"));
  EXPECT_THAT(SettingsConsoleLines(),
              ElementsAre("Loading default filter config.", "Filter config loaded for user bob."));

  // The existing default file is left as it was.
  TStringList stored;
  // Reading the default for bob leaves the file unchanged.
  DecodeDataFile(CfgDir.Get() + "nffcfg.cfg", stored);
  EXPECT_THAT(stored, ElementsAre("1;qvchat;", "TEXTMATCHES=4"));
}

TEST_F(FilterSettingsFileTest, SettingsLines) {
  struct Case {
    const char* line;
    int textMatches;
    bool allowGoodOnly;
    const char* digits;
  };
  // The cases show that a line with a known key sets only that key, and any other line, even an
  // empty one, counts as a category line, adding a digit.
  const Case cases[] = {
      {"TEXTMATCHES=0", 2, false, ""},
      {"TEXTMATCHES=", 3, false, ""},
      {"TEXTMATCHES=x", 3, false, ""},
      {"TEXTMATCHES=12", 1, false, ""},  // only one character is read
      {"TEXTMATCHES=4", 4, false, ""},
      {"ALLOWGOODONLY=1", 3, true, ""},
      {"ALLOWGOODONLY=2", 3, false, ""},
      {"ALLOWGOODONLY=", 3, false, ""},
      {"ALLOWGOODONLY=x", 3, false, ""},
      {"USERYOB=2012", 3, false, ""},
      {"textmatches=1", 3, false, "0"},  // the keys are case-sensitive: an off category
      {"", 3, false, "0"},
      {"on;qvadult;", 3, false, "0"},
      {"1;qvadult;;extra", 3, false, "1"},
  };
  WriteSettings("nffcfg.cfg", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Before each load TextMatches is 9 and AllowGoodOnly is the opposite of the expected value,
    // so each expectation shows a value the load set rather than one it kept.
    ChangeSettings([&](TFilterSettings& s) { s.TextMatches = 9; });
    ChangeSettings([&](TFilterSettings& s) { s.AllowGoodOnly = !c.allowGoodOnly; });
    WriteSettings("alice.cfg", {c.line});
    LoadFilters(false);
    EXPECT_EQ(SettingsInForce().TextMatches, c.textMatches);
    EXPECT_EQ(SettingsInForce().AllowGoodOnly, c.allowGoodOnly);
    EXPECT_EQ(SettingsInForce().CategoryDigits, c.digits);
  }
}

TEST_F(FilterSettingsFileTest, CategoriesActiveAtThisHour) {
  // On Wednesday at 10:30, qvchat rests this hour and qvproxies rests every hour.
  WriteSettings("alice.cfg", {
                                 "1;qvchat;" + RestingAt(kWednesday, 10),
                                 "1;qvproxies;" + kAlwaysRest, "1;qvk12;", "0;qvjobs;",
                                 "1;qvnosuch;" + kNoRest,  // no number, still a category
                             });

  // qvk12 and qvnosuch are the only categories on and active, so the count is 2.
  EXPECT_EQ(LoadFilters(false), 2);
  // Digits count every category line whether resting or not: chat, proxies, k12, jobs off, nosuch.
  EXPECT_EQ(SettingsInForce().CategoryDigits, "11101");
  EXPECT_TRUE(SettingsInForce().AnyCategoryEnabled);
  EXPECT_FALSE(SettingsInForce().ProxiesOn);  // on, but resting every hour
  EXPECT_THAT(SettingsInForce().CategoryFiles,
              ElementsAre("QVCfgs.dat", "qvk12.dat", "qvnosuch.dat"));

  // At 11 qvchat is active again, so it counts and its file joins the list.
  platform::Clock::SetNow(LocalTime(2024, 5, 15, 11, 0, 0));
  EXPECT_EQ(LoadFilters(false), 3);
  EXPECT_THAT(SettingsInForce().CategoryFiles,
              ElementsAre("qvchat.dat", "QVCfgs.dat", "qvk12.dat", "qvnosuch.dat"));

  // A category on but resting still counts as enabled; none on counts as none.
  WriteSettings("alice.cfg", {"1;QVProxies;" + kAlwaysRest});
  // The only category rests, so the count is 0 and no category file is listed, yet QVCfgs.dat
  // still is.
  EXPECT_EQ(LoadFilters(false), 0);
  EXPECT_TRUE(SettingsInForce().AnyCategoryEnabled);
  EXPECT_EQ(SettingsInForce().CategoryDigits, "1");
  EXPECT_THAT(SettingsInForce().CategoryFiles, ElementsAre("QVCfgs.dat"));
  WriteSettings("alice.cfg", {"0;qvadult;", "TEXTMATCHES=2"});
  EXPECT_EQ(LoadFilters(false), 0);
  EXPECT_FALSE(SettingsInForce().AnyCategoryEnabled);
  WriteSettings("alice.cfg", {"TEXTMATCHES=2"});
  LoadFilters(false);
  // With no category line at all, not even QVCfgs.dat is listed.
  EXPECT_THAT(SettingsInForce().CategoryFiles, IsEmpty());
}

TEST_F(FilterSettingsFileTest, ListsReloadOnlyWhenTheCategoryFilesChanged) {
  WriteSettings("alice.cfg", {"1;qvchat;" + RestingAt(kWednesday, 10), "1;qvadult;"});
  WriteList("QVCfgs.dat", "first");

  // Passing true reloads the lists only if the category files changed; with nothing loaded before,
  // they did.
  LoadFilters(true);  // nothing loaded before: a change
  EXPECT_THAT(PageTexts(), ElementsAre("first"));
  SettingsConsoleLines();

  // The same categories: the replaced list file waits for a full reload.
  WriteList("QVCfgs.dat", "second");
  // RLD is set, yet with the same category files a load with true still skips the reload, and
  // clears RLD.
  FilterServiceSettings.WriteRLD(true);
  platform::Clock::SetNow(LocalTime(2024, 5, 15, 10, 45, 0));
  LoadFilters(true);
  EXPECT_THAT(PageTexts(), ElementsAre("first"));
  EXPECT_THAT(SettingsConsoleLines(), ElementsAre("Loading filter config for user alice.",
                                                  "Filter config loaded for user alice.",
                                                  "Filters did not change. Not reloading."));
  EXPECT_FALSE(RLDStored());

  // Names compare ignoring case.
  WriteSettings("alice.cfg", {"1;QVCHAT;" + RestingAt(kWednesday, 10), "1;QVAdult;"});
  // The same names in other case give the same file set, so nothing reloads.
  LoadFilters(true);
  EXPECT_THAT(PageTexts(), ElementsAre("first"));

  // Passing false reloads whatever the files, picking up "second".
  LoadFilters(false);
  EXPECT_THAT(PageTexts(), ElementsAre("second"));

  WriteList("QVCfgs.dat", "third");
  platform::Clock::SetNow(LocalTime(2024, 5, 15, 11, 0, 0));  // qvchat wakes up
  // qvchat becoming active changes the file set, so the lists reload.
  LoadFilters(true);
  EXPECT_THAT(PageTexts(), ElementsAre("third"));
}

TEST_F(FilterSettingsFileTest, UnreadableSettingsFileEndsTheLoad) {
  WriteSettings("alice.cfg", {"1;qvadult;", "TEXTMATCHES=1", "ALLOWGOODONLY=1"});
  WriteList("QVCfgs.dat", "kept");
  LoadFilters(false);
  const std::vector<std::string> files = SettingsInForce().CategoryFiles;

  WriteList("QVCfgs.dat", "not loaded");
  WriteInRoot(CfgDir.Get() + "alice.cfg", "not a data file");
  FilterServiceSettings.WriteRLD(true);
  WriteRegVariant(HKEY_LOCAL_MACHINE, DnsCacheParametersKey, "MaxCacheTtl", Variant(5));

  // The unreadable user file throws EDataFileError from the load.
  EXPECT_THROW(LoadFilters(false), EDataFileError);
  // The load has already cleared AnyCategoryEnabled; the other settings, the file list and the
  // loaded lists keep their earlier values.
  EXPECT_FALSE(SettingsInForce().AnyCategoryEnabled);
  EXPECT_EQ(SettingsInForce().TextMatches, 1);
  EXPECT_TRUE(SettingsInForce().AllowGoodOnly);
  EXPECT_EQ(SettingsInForce().CategoryFiles, files);
  EXPECT_THAT(PageTexts(), ElementsAre("kept"));
  // RLD stays set because the load did not finish.
  EXPECT_TRUE(RLDStored());
  // MaxCacheTtl was stored before the file was read, so it is back at 86400 although the load
  // threw.
  EXPECT_EQ(MaxCacheTtlStored(), 86400);
}

// Settings name the lists in any case; the files are found as they are spelled in FiltDir.
TEST_F(FilterSettingsFileTest, CategoryFilesFoundWhateverTheCaseOfTheirNames) {
  WriteList("QVAdult.dat", "adult");
  WriteList("qvsearchwords.DAT", "search words");
  WriteSettings("alice.cfg", {"1;qvadult;", "1;QVMalUri;"});

  LoadFilters(false);
  // Files found in FiltDir keep their on-disk spelling; QVMalUri.dat does not exist, so it keeps
  // the spelling of the settings.
  EXPECT_THAT(SettingsInForce().CategoryFiles,
              ElementsAre("QVAdult.dat", "QVCfgs.dat", "qvsearchwords.DAT", "QVMalUri.dat"));
  EXPECT_THAT(PageTexts(), ElementsAre("adult", "search words"));
}

TEST_F(FilterSettingsFileTest, NamesStayInTheirFolders) {
  WriteSettings("nffcfg.cfg", {"0;qvadult;"});
  // A login name that would lead out of CfgDir reads the default file.
  WriteInRoot(CfgDir.Get() + "../escape.cfg", EncodeDataBytes("1;qvchat;\r\n"));
  // A login name leading out of CfgDir reads the default file, though the console line still names
  // the user as given.
  CurrentUser.Set("../escape");
  LoadFilters(false);
  EXPECT_EQ(SettingsInForce().CategoryDigits, "0");
  EXPECT_THAT(SettingsConsoleLines(), ElementsAre("Loading default filter config.",
                                                  "Filter config loaded for user ../escape."));

  // A code that would lead out of FiltDir names no category file.
  CurrentUser.Set("alice");
  WriteSettings("alice.cfg", {"1;../../etc/passwd;", "1;sub/qvadult;", "1;qvchat;"});
  // All three lines are on and counted, but only qvchat names a category file.
  EXPECT_EQ(LoadFilters(false), 3);
  EXPECT_THAT(SettingsInForce().CategoryFiles, ElementsAre("QVCfgs.dat", "qvchat.dat"));

  std::vector<std::string> files;
  // Names without an extension get ".dat"; "qvadult.DAT" adds nothing after QVAdult.dat;
  // "list.txt" keeps its own extension; dot names, a path and a backslash are refused.
  for (const char* name : {"QVAdult", "qvadult.DAT", "list.txt", "..", ".", "../x.dat", "a\\b"}) {
    AddCategoryFile(files, name);
  }
  EXPECT_THAT(files, ElementsAre("QVAdult.dat", "list.txt"));
}

// The filters read the settings while a load runs: they see the old values or the new, never
// the resets of a half-read file.
TEST_F(FilterSettingsFileTest, FiltersNeverSeeAHalfReadFile) {
  // The file is the same for every load, so any complete set of settings matches these values.
  WriteSettings("alice.cfg", {"1;qvadult;", "TEXTMATCHES=1", "ALLOWGOODONLY=1"});
  LoadFilters(false);

  std::atomic<bool> done{false};
  std::atomic<int> weakened{0};
  // Reads the settings in a loop while the loads run, counting every copy that differs from the
  // loaded values.
  std::thread filter([&] {
    while (!done) {
      const TFilterSettings settings = SettingsInForce();
      if (!settings.AnyCategoryEnabled || !settings.AllowGoodOnly || settings.TextMatches != 1 ||
          settings.CategoryDigits != "1") {
        ++weakened;
      }
    }
  });
  // Alternates between a load that reloads the lists and one that may skip it, so both paths run
  // alongside the reader.
  for (int i = 0; i < 50; ++i) LoadFilters(i % 2 == 0);
  done = true;
  filter.join();
  // No reader ever saw a value weaker than the file's.
  EXPECT_EQ(weakened, 0);
}

}  // namespace
}  // namespace morvane
