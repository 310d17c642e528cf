/*
 * Checks the log writer under a clock that the tests set and move. Activity lines get a "hh:nn:ss
 * - " stamp and are buffered. They are written when eleven have gathered, when the oldest has
 * waited Logger::kMaxWait, on FlushActivityLog, or when the logger is destroyed. Search lines are
 * written at once. The tests also cover trimming and one-line texts, which day's file gets
 * buffered lines, batches matching single calls, and missing folders losing lines quietly.
 */
#include "logsvc/Logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"

namespace morvane::logsvc {
namespace {

using platform::testing::LocalTime;
using platform::testing::ReadFile;

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

class LoggerTest : public ::testing::Test {
 protected:
  // Settings and folders come up under the fixture's fresh temporary root; the clock is then fixed
  // so every stamp reads 14:03:07 until a test moves it.
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    platform::Clock::SetNow(LocalTime(2024, 3, 5, 14, 3, 7));
  }

  platform::testing::TempRoot root_;
};

TEST_F(LoggerTest, ActivityLinesGoToTheFileInBlocksOfElevenAndTheRestAtTheEnd) {
  // The activity file is named QV plus the clock's year, month and day, under the activity folder.
  const std::string file = ActivityLogDir.Get() + "QV20240305.txt";
  EXPECT_EQ(ActivityLog(), file);
  std::string expected;
  {
    Logger logger;
    for (int i = 1; i <= 10; ++i) {
      logger.LogActivity("(HOST\\kid) Visited http://example.com/" + std::to_string(i));
      expected += "14:03:07 - (HOST\\kid) Visited http://example.com/" + std::to_string(i) + "\r\n";
    }
    // Ten lines are still short of a block, so the file has not even been created.
    EXPECT_FALSE(Exists(file));

    // The eleventh writes all; a blank last line loses its blank with the block's trim.
    logger.LogActivity(" \t ");
    expected += "14:03:07 -\r\n";
    EXPECT_EQ(ReadFile(file), expected);

    platform::Clock::Advance(std::chrono::seconds(2));
    // Two seconds on, stamps read 14:03:09; the text's outer blanks are trimmed, and both lines
    // stay buffered until the flush.
    logger.LogActivity("  BLOCK http://bad.example/  ");
    logger.LogActivity(" ");
    EXPECT_EQ(ReadFile(file), expected);
    logger.FlushActivityLog();
    expected += "14:03:09 - BLOCK http://bad.example/\r\n14:03:09 -\r\n";
    EXPECT_EQ(ReadFile(file), expected);

    logger.LogActivity("ALERT kept until the end");
    logger.FlushActivityLog();
    logger.FlushActivityLog();  // nothing buffered: nothing written
    expected += "14:03:09 - ALERT kept until the end\r\n";
    // This line stays buffered; only the logger's destruction at the end of the scope writes it.
    logger.LogActivity("Whitelist http://ok.example/");
    EXPECT_EQ(ReadFile(file), expected);
  }
  expected += "14:03:09 - Whitelist http://ok.example/\r\n";
  EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(LoggerTest, ActivityLinesWaitNoLongerThanTheQuietTimeFromTheOldest) {
  using std::chrono::milliseconds;
  const std::string file = ActivityLog();
  Logger logger;
  logger.LogActivity("first");
  platform::Clock::Advance(milliseconds(600));
  logger.LogActivity("second");
  // 600 ms plus kMaxWait minus 601 ms leaves the clock 1 ms short of kMaxWait after the first
  // line, so nothing is written yet.
  platform::Clock::Advance(Logger::kMaxWait - milliseconds(601));
  logger.FlushWaitedActivity();
  EXPECT_FALSE(Exists(file));
  // The quiet time counts from the oldest line, not the newest.
  platform::Clock::Advance(milliseconds(1));
  // At exactly kMaxWait after the oldest line both lines are written, so waiting the full quiet
  // time is enough.
  logger.FlushWaitedActivity();
  std::string expected = "14:03:07 - first\r\n14:03:07 - second\r\n";
  EXPECT_EQ(ReadFile(file), expected);

  // The next line waits its own quiet time; one in a block that fills goes at once.
  logger.LogActivity("third");
  platform::Clock::Advance(Logger::kMaxWait - milliseconds(1));
  logger.FlushWaitedActivity();
  EXPECT_EQ(ReadFile(file), expected);
  // These ten and the buffered third line make eleven, so the block is written at once; afterwards
  // the timer has nothing left to write.
  for (int i = 0; i < 10; ++i) logger.LogActivity("block " + std::to_string(i));
  expected += "14:03:08 - third\r\n";
  for (int i = 0; i < 10; ++i) expected += "14:03:08 - block " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadFile(file), expected);
  platform::Clock::Advance(Logger::kMaxWait);
  logger.FlushWaitedActivity();
  EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(LoggerTest, LinesBufferedBeforeMidnightGoIntoTheNewDaysFileWithTheirOwnTimes) {
  // Buffered lines go into the file of the day they are written in but keep the times they were
  // logged at; search lines are written at once, so each stays in its own day's file.
  platform::Clock::SetNow(LocalTime(2024, 12, 31, 23, 59, 58));
  Logger logger;
  for (int i = 0; i < 5; ++i) logger.LogActivity("old " + std::to_string(i));
  logger.WriteSearchLog("before");

  // 23:59:58 plus three seconds is 00:00:01 of the next day; the sixth new line makes eleven with
  // the five old ones and writes the block.
  platform::Clock::Advance(std::chrono::seconds(3));
  EXPECT_EQ(GetLogFileName(), "20250101.txt");
  for (int i = 0; i < 6; ++i) logger.LogActivity("new " + std::to_string(i));
  logger.WriteSearchLog("after");

  EXPECT_FALSE(Exists(ActivityLogDir.Get() + "QV20241231.txt"));
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "23:59:58 - old " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 6; ++i) expected += "00:00:01 - new " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadFile(ActivityLogDir.Get() + "QV20250101.txt"), expected);
  EXPECT_EQ(ReadFile(SearchLogDir.Get() + "QV20241231.txt"), "23:59:58 - before\r\n");
  EXPECT_EQ(ReadFile(SearchLogDir.Get() + "QV20250101.txt"), "00:00:01 - after\r\n");
}

TEST_F(LoggerTest, LinesWrittenAtOnce) {
  struct Case {
    std::string_view text;
    const char* activityLine;  // as WriteActivityLog writes it
    const char* searchLine;    // as WriteSearchLog writes it; "" for nothing
  };
  // Inner line breaks and control bytes each become one space, and outer blanks are trimmed. A
  // blank text still gives an activity line with a bare stamp and a trailing space, but no search
  // line.
  const Case cases[] = {
      {"(HOST\\kid) kittens", "14:03:07 - (HOST\\kid) kittens\r\n",
       "14:03:07 - (HOST\\kid) kittens\r\n"},
      {" \t\r\n trimmed \x01\r\n", "14:03:07 - trimmed\r\n", "14:03:07 - trimmed\r\n"},
      {" \t \r\n", "14:03:07 - \r\n", ""},
      {"", "14:03:07 - \r\n", ""},
      // A text cannot start lines of its own, with times it chose.
      {"a\r\n09:00:00 - forged\nb\rc", "14:03:07 - a 09:00:00 - forged b c\r\n",
       "14:03:07 - a 09:00:00 - forged b c\r\n"},
      {"inner  \t blanks stay", "14:03:07 - inner  \t blanks stay\r\n",
       "14:03:07 - inner  \t blanks stay\r\n"},
      // Nor put bytes into the file that no text holds.
      {std::string_view("nul\0esc\x1b[2Jdel\x7f.", 16), "14:03:07 - nul esc [2Jdel .\r\n",
       "14:03:07 - nul esc [2Jdel .\r\n"},
  };
  for (const Case& c : cases) {
    // Each case starts with no files and a fresh logger, so each file holds only that case's line.
    std::filesystem::remove(ActivityLog());
    std::filesystem::remove(SearchLog());
    Logger logger;
    logger.WriteActivityLog(c.text);
    logger.WriteSearchLog(c.text);
    EXPECT_EQ(ReadFile(ActivityLog()), c.activityLine) << c.text;
    EXPECT_EQ(ReadFile(SearchLog()), c.searchLine) << c.text;
    EXPECT_EQ(Exists(SearchLog()), *c.searchLine != '\0') << c.text;
  }
}

TEST_F(LoggerTest, TextsGivenInRunsWriteWhatTheSameTextsGivenOneByOneWrite) {
  // Blank texts fall at a block's end and inside one, the first run ends inside a block and the
  // second fills two.
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back("Visited http://example.com/" + std::to_string(i));
  for (int i : {3, 10, 21}) texts[i] = " \t\r\n";
  texts[12] = std::string("nul\0esc\x1b.", 9);
  // The runs hold 7, 0, 22 and 1 texts; 30 texts make two blocks of eleven written while running
  // and eight left buffered.
  const std::vector<std::vector<std::string>> runs = {{texts.begin(), texts.begin() + 7},
                                                      {},
                                                      {texts.begin() + 7, texts.begin() + 29},
                                                      {texts.begin() + 29, texts.end()}};

  std::string activity, search;
  {
    Logger logger;
    for (const std::string& text : texts) {
      logger.LogActivity(text);
      logger.WriteSearchLog(text);
    }
    activity = ReadFile(ActivityLog());
    search = ReadFile(SearchLog());
  }
  const std::string stopped = ReadFile(ActivityLog());
  // Destruction must add the eight buffered lines, which lets the test tell what was written while
  // running from what was written at the end.
  ASSERT_NE(activity, stopped);
  std::filesystem::remove(ActivityLog());
  std::filesystem::remove(SearchLog());

  Logger logger;
  for (const std::vector<std::string>& run : runs) {
    logger.LogActivity(run);
    logger.WriteSearchLog(run);
  }
  EXPECT_EQ(ReadFile(ActivityLog()), activity);
  EXPECT_EQ(ReadFile(SearchLog()), search);
  // Flushing writes the same eight lines that destruction wrote before.
  logger.FlushActivityLog();
  EXPECT_EQ(ReadFile(ActivityLog()), stopped);
}

TEST_F(LoggerTest, WithoutTheFoldersLinesAreLostQuietly) {
  std::filesystem::remove_all(ActivityLogDir.Get());
  std::filesystem::remove_all(SearchLogDir.Get());
  Logger logger;
  // Eleven lines fill a block whose write fails; the folders are not recreated and nothing throws.
  for (int i = 0; i < 11; ++i) logger.LogActivity("lost " + std::to_string(i));
  logger.WriteActivityLog("lost too");
  logger.WriteSearchLog("lost search");
  EXPECT_FALSE(Exists(ActivityLogDir.Get()));
  EXPECT_FALSE(Exists(SearchLogDir.Get()));

  // The lost block is not kept: once the folder is back, only new lines arrive.
  std::filesystem::create_directories(ActivityLogDir.Get());
  logger.LogActivity("back");
  logger.FlushActivityLog();
  EXPECT_EQ(ReadFile(ActivityLog()), "14:03:07 - back\r\n");
}

}  // namespace
}  // namespace morvane::logsvc
