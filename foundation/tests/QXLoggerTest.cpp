/*
 * Tests the buffered day-file logger. QXLogAdd trims each line and stamps it with the clock time
 * when it is added, holds lines until ten are waiting, then appends them, CR LF ended, to the file
 * of the day of that flush. Every test runs on a fake clock under a temporary root. A failed write
 * keeps the lines, lines from several threads land once each, and lines still waiting at a normal
 * exit are written.
 */
#include "foundation/QXLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::LocalTime;
using platform::testing::ReadFile;

// Splits on CR LF and fails the test if text follows the last CR LF, so every line must be
// terminated.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

class QXLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two seconds before midnight, so a 2 s advance crosses into the next day's file name.
    platform::Clock::SetNow(LocalTime(2024, 3, 5, 23, 59, 58, 500));
    folder_ = GetQXLogDir();
  }
  void TearDown() override { StopQXLogger(); }  // nothing waits into the next test

  std::string DayFile(const char* name) { return folder_ + name; }

  platform::testing::TempRoot root_;
  std::string folder_;
};

TEST_F(QXLoggerTest, TenLinesMakeOneAppendToTheDaysFile) {
  EXPECT_EQ(folder_, root_.Path() + "var/lib/Kelderan/Fennack/Logs/");
  EXPECT_EQ(QXLogFileName(), "24-03-05.txt");
  for (int i = 1; i <= 9; ++i) QXLogAdd("  line " + std::to_string(i) + " ");
  // Nine lines stay in memory, so no file exists yet; the blanks around each line are trimmed, as
  // lines[0] shows.
  EXPECT_FALSE(std::filesystem::exists(DayFile("24-03-05.txt")));

  QXLogAdd("line 10");
  std::vector<std::string> lines = Lines(ReadFile(DayFile("24-03-05.txt")));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "23:59:58.500 - line 1");
  EXPECT_EQ(lines[9], "23:59:58.500 - line 10");
}

TEST_F(QXLoggerTest, LinesLandInTheFileOfTheFlushDay) {
  for (int i = 1; i <= 10; ++i) QXLogAdd("before " + std::to_string(i));
  for (int i = 1; i <= 5; ++i) QXLogAdd("late " + std::to_string(i));
  platform::Clock::Advance(2s);  // past midnight
  for (int i = 1; i <= 5; ++i) QXLogAdd("early " + std::to_string(i));

  // The first ten lines flush on the first day. The five late and five early lines reach ten only
  // after midnight, so all ten go to the next day's file, although the late ones keep their
  // pre-midnight stamps.
  EXPECT_EQ(Lines(ReadFile(DayFile("24-03-05.txt"))).size(), 10u);
  std::vector<std::string> next = Lines(ReadFile(DayFile("24-03-06.txt")));
  ASSERT_EQ(next.size(), 10u);
  EXPECT_EQ(next[0], "23:59:58.500 - late 1");  // timed when added
  EXPECT_EQ(next[5], "00:00:00.500 - early 1");

  for (int i = 1; i <= 10; ++i) QXLogAdd("more " + std::to_string(i));
  EXPECT_EQ(Lines(ReadFile(DayFile("24-03-06.txt"))).size(), 20u);  // appended
}

TEST_F(QXLoggerTest, FailedFlushKeepsTheLinesForTheNextTry) {
  std::filesystem::create_directory(DayFile("24-03-05.txt"));  // cannot be opened as a file
  for (int i = 1; i <= 9; ++i) QXLogAdd("line " + std::to_string(i));
  // The tenth line starts the flush, which throws EInOutError because a folder stands in the
  // file's place.
  EXPECT_THROW(QXLogAdd("line 10"), EInOutError);

  std::filesystem::remove(DayFile("24-03-05.txt"));
  // The eleventh add flushes all eleven lines, including the ten from the failed flush.
  QXLogAdd("line 11");
  std::vector<std::string> lines = Lines(ReadFile(DayFile("24-03-05.txt")));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[10], "23:59:58.500 - line 11");
}

TEST_F(QXLoggerTest, LinesFromManyThreadsAreEachWrittenOnce) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) QXLogAdd(std::to_string(t) + "/" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = Lines(ReadFile(DayFile("24-03-05.txt")));
  std::set<std::string> distinct(lines.begin(), lines.end());
  // 4 × 25 = 100 is a multiple of ten, so every line is flushed without a stop; equal counts of
  // all lines and distinct lines show none was lost or doubled.
  EXPECT_EQ(lines.size(), size_t{kThreads * kEach});
  EXPECT_EQ(distinct.size(), lines.size());
}

using QXLoggerDeathTest = QXLoggerTest;

TEST_F(QXLoggerDeathTest, WaitingLinesAreWrittenWhenTheProgramEnds) {
  // In a child process, three lines, fewer than ten, are still waiting when exit(0) runs; finding
  // them in the file afterwards shows the logger writes waiting lines at a normal exit.
  EXPECT_EXIT(
      {
        StartQXLogger();
        QXLogAdd("one");
        QXLogAdd("two");
        QXLogAdd("three");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(DayFile("24-03-05.txt")),
            "23:59:58.500 - one\r\n23:59:58.500 - two\r\n23:59:58.500 - three\r\n");
}

}  // namespace
}  // namespace morvane
