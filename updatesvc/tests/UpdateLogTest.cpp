// The update log's lines and files, and the clean-up of old activity and update logs that a
// pass runs when the administrator turned it on.
#include <sys/stat.h>
#include <utime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "foundation/DateTimeText.h"
#include "updatesvc/UpdateLog.h"
#include "updatesvc/tests/UpdateMachine.h"

namespace morvane::updatesvc::testing {
namespace {

namespace Clock = platform::Clock;

// Fixture that adds a way to plant log files with a chosen modification time, so the clean-up can
// be judged against the frozen clock.
class UpdateLogTest : public UpdateMachine {
 protected:
  // A file of the folder last written `age` before `at`.
  std::string Aged(const std::string& folder, const std::string& name, std::chrono::seconds age,
                   Clock::TimePoint at = Clock::Now()) {
    // The folder must lie under root_, because the path is cut at the root's length to give
    // WriteFile the relative path it takes.
    const std::string path = folder + name;
    root_.WriteFile(path.substr(root_.Path().size()), "old lines\r\n");
    // The file's time is `at - age`. With the default `at` that is its age now, while a later `at`
    // makes the file exactly `age` old when the clock reaches that time.
    const std::time_t when = std::chrono::system_clock::to_time_t(at - age);
    const utimbuf times{when, when};
    // Both the access and the modification time are set, and a failure reports the path.
    EXPECT_EQ(utime(path.c_str(), &times), 0) << path;
    return path;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
};

// Each entry is the local date and time, " - " and the text with its ends trimmed. The line break
// inside the text leaves a single space, so the text cannot start a line of its own.
TEST_F(UpdateLogTest, EntriesAreTrimmedLinesOfTodaysFileOfTheProduct) {
  LogSysComment(" Downloading Filters ", "QV");
  // 61 seconds on, the second entry's stamp differs from the first in both minute and second.
  Clock::Advance(std::chrono::seconds(61));
  LogSysComment("Updated a\r\nforged line\t", "QV");
  // The file is named by the tag QV and the date of the frozen clock's day.
  const std::string path = UpdateLogDir.Get() + "QV20260314.txt";
  const auto start = platform::testing::LocalTime(2026, 3, 14, 9, 0, 0);
  EXPECT_EQ(platform::testing::ReadFile(path), DateTimeToStr(start) + " - Downloading Filters\r\n" +
                                                   DateTimeToStr(start + std::chrono::seconds(61)) +
                                                   " - Updated a forged line\r\n");

  // The ad blocker's file is named by the date alone, in its own folder.
  QXPresent = true;
  // This is one second past midnight, so the date in the file name moves on by a day.
  Clock::SetNow(platform::testing::LocalTime(2026, 3, 15, 0, 0, 1));
  LogSysComment("Downloading Filters", "QX");
  EXPECT_EQ(UpdateLog(QXUpdateLogDir.Get() + "20260315.txt"),
            std::vector<std::string>{"Downloading Filters"});
}

TEST_F(UpdateLogTest, CleanUpDeletesOnlyFilesOldEnoughInTheTwoFolders) {
  using std::chrono::days;
  using std::chrono::seconds;
  // CUD1 is the activity folder's day count and CUD2 the update folder's, as the boundaries in the
  // table below show.
  StoreScrambled("CUD1", 30);
  StoreScrambled("CUD2", 10);
  StoreScrambled("UNF", 0);
  StoreScrambled("UN", 0);
  StoreStamp("UPF", Clock::Now());
  StoreStamp("UPC", Clock::Now());
  const std::string activity = ActivityLogDir.Get();
  const std::string updates = UpdateLogDir.Get();
  const std::string search = SearchLogDir.Get();
  // A 400-day file in a subfolder must survive, together with the subfolder backdated below, so
  // the clean-up touches only the folder's own files.
  const std::string sub = activity + "old/";
  std::filesystem::create_directories(sub);
  const std::string inSub = Aged(sub, "QV20250101.txt", days(400));
  // Ages as the third pass, the one that cleans, sees them.
  const Clock::TimePoint at = Clock::Now() + kFirstPassDelay + 2 * kPassInterval;
  // Each pair straddles its limit: a file exactly 30 or 10 days old goes, one a second younger
  // stays. notes.doc shows that any name goes, and the search folder and the QX folder are never
  // cleaned.
  const struct {
    std::string path;
    bool deleted;
  } files[] = {
      {Aged(activity, "QV20260212.txt", days(30), at), true},
      {Aged(activity, "QV20260213.txt", days(30) - seconds(1), at), false},
      {Aged(activity, "notes.doc", days(90), at), true},
      {Aged(updates, "QV20260304.txt", days(10), at), true},
      {Aged(updates, "QV20260305.txt", days(10) - seconds(1), at), false},
      {Aged(search, "QV20200101.txt", days(3000), at), false},
      {Aged(QXUpdateLogDir.Get(), "20200101.txt", days(3000), at), false},
  };
  const std::time_t old = std::chrono::system_clock::to_time_t(Clock::Now() - days(400));
  const utimbuf times{old, old};
  utime(sub.c_str(), &times);

  // Off, then on for another product only: nothing goes.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CUOK", Variant(false));
  RunPass();
  // For the second pass only the QW marker lies beside the program, and with CUOK on it still
  // deletes nothing.
  std::filesystem::remove(root_.Path() + "opt/morvane/#QV.txt");
  root_.WriteFile("opt/morvane/#QW.txt", "");
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CUOK", Variant(true));
  Pass(kPassInterval);
  for (const auto& file : files) EXPECT_TRUE(Exists(file.path)) << file.path;

  // The QV marker is back for the third pass, at time `at`, which is the pass that cleans.
  std::filesystem::remove(root_.Path() + "opt/morvane/#QW.txt");
  root_.WriteFile("opt/morvane/#QV.txt", "");
  Pass(kPassInterval);
  for (const auto& file : files) EXPECT_EQ(Exists(file.path), !file.deleted) << file.path;
  EXPECT_TRUE(Exists(inSub));
  // The settings are read, never written back.
  EXPECT_EQ(StoredScrambled("CUD1"), 30);
  EXPECT_EQ(StoredScrambled("CUD2"), 10);
}

// Counts 1 and 180 delete the 3000-day file. Zero, negatives, counts above kCleanupDays.high and
// the int extremes delete nothing, and at kCleanupDays.high itself the file stays too.
TEST_F(UpdateLogTest, ACountOutsideItsRangeDeletesNothing) {
  // Past 106,751 days the age used to wrap round to a time ahead, and every log went.
  const struct {
    int32_t days;
    bool deleted;
  } cases[] = {
      {1, true},       {180, true},      {kCleanupDays.high, false},
      {0, false},      {-1, false},      {kCleanupDays.high + 1, false},
      {106752, false}, {INT_MIN, false}, {INT_MAX, false},
  };
  for (const auto& c : cases) {
    // Both files are planted again each round, since an earlier round may have deleted the old
    // one.
    const std::string path = Aged(ActivityLogDir.Get(), "QV20200101.txt", std::chrono::days(3000));
    // At two hours old this file is younger than even a one-day count, so it must outlive every
    // case.
    const std::string today = Aged(ActivityLogDir.Get(), "QV20260314.txt", std::chrono::hours(2));
    // Cleanup is called directly, without CUOK or a pass.
    Cleanup(ActivityLogDir.Get(), c.days);
    EXPECT_EQ(Exists(path), !c.deleted) << c.days;
    EXPECT_TRUE(Exists(today)) << c.days;
  }
}

// The counts are 200000 and INT_MIN. A one-day-old file is past a one-day limit by the first-pass
// delay, yet with these counts both files stay.
TEST_F(UpdateLogTest, APassWithADayCountPastItsRangeKeepsTheLogs) {
  StoreScrambled("CUD1", 200000);
  StoreScrambled("CUD2", INT_MIN);
  StoreScrambled("UNF", 0);
  StoreScrambled("UN", 0);
  StoreStamp("UPF", Clock::Now());
  StoreStamp("UPC", Clock::Now());
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CUOK", Variant(true));
  const std::string activity = Aged(ActivityLogDir.Get(), "QV20260313.txt", std::chrono::days(1));
  const std::string updates = Aged(UpdateLogDir.Get(), "QV20260313.txt", std::chrono::days(1));
  RunPass();
  EXPECT_TRUE(Exists(activity));
  EXPECT_TRUE(Exists(updates));
}

}  // namespace
}  // namespace morvane::updatesvc::testing
