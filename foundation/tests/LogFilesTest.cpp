/*
 * Exercises the log writers: the daily activity file named by prefix and date, the debug log, and
 * AppendToLogFile beneath them both. The fixture gives each test a temporary root, fresh folders,
 * the "QV" prefix and a clock fixed at 2024-03-05 14:07:09.045, so every stamp in the expected
 * text follows from that moment. OtherWriter takes the file lock as another program would, and
 * FileSizeLimit makes writes fail as on a full disk. The tests check that lines wait for the lock,
 * stay whole when space runs out, and end up readable by their owner alone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "foundation/LogFileAppend.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QXLogger.h"
#include "foundation/Startup.h"
#include "platform/EventLog.h"
#include "platform/IgnoredError.h"
#include "platform/SystemPaths.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::LocalTime;
using platform::testing::ReadFile;

// Another program appending to the same file: holds the writers' lock until released.
class OtherWriter {
 public:
  // Opens for appending, creating the file if needed, and blocks until it holds the exclusive
  // flock. It keeps the lock until Release or until the descriptor is closed.
  explicit OtherWriter(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644)) {
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~OtherWriter() { close(fd_); }
  void Append(const std::string& text) {
    EXPECT_EQ(write(fd_, text.data(), text.size()), ssize_t(text.size()));
  }
  void Release() { flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFolders();
    LogFilePrefix.Set("QV");
    // Fixed at 45 ms past the second, so the first stamp reads 14:07:09.045.
    platform::Clock::SetNow(LocalTime(2024, 3, 5, 14, 7, 9, 45));
  }
  platform::testing::TempRoot root_;
};

TEST_F(LogFilesTest, DailyFileLinesAreTimedTrimmedAndOnePerCall) {
  // Surrounding blanks and tabs are trimmed, and a CR LF inside the text becomes one space, so
  // each call yields exactly one line ending in CR LF.
  WriteLogFile("  first line \t");
  // 1001 ms later the stamp becomes 14:07:10.046.
  platform::Clock::Advance(1001ms);
  WriteLogFile("second\r\npart");
  EXPECT_EQ(ReadFile(ActivityLogDir.Get() + "QV20240305.txt"),
            "14:07:09.045 - first line\r\n"
            "14:07:10.046 - second part\r\n");

  // A new day and a new prefix select a new file, QX20240306.txt, stamped 00:00:00.007.
  platform::Clock::SetNow(LocalTime(2024, 3, 6, 0, 0, 0, 7));
  LogFilePrefix.Set("QX");
  WriteLogFile("next day");
  EXPECT_EQ(ReadFile(ActivityLogDir.Get() + "QX20240306.txt"), "00:00:00.007 - next day\r\n");
}

TEST_F(LogFilesTest, DebugLogJoinsLinesAndNamesTheProgram) {
  std::string program = std::filesystem::path(platform::SystemPaths::AppExe()).filename();
  // Debug lines carry the date as month/day/year and the program's file name. A bare LF is joined
  // like CR LF.
  WriteDebugLog(" Filter started\r\nwith 3 lists ");
  WriteDebugLog("bare\nbreak");
  EXPECT_EQ(ReadFile(DebugLogDir.Get() + "QVDebug.txt"),
            "03/05/2024 14:07:09.045 (" + program + ") - Filter started with 3 lists\r\n" +
                "03/05/2024 14:07:09.045 (" + program + ") - bare break\r\n");
}

// Once a program's start-up is done, a handler that goes on after an error leaves its line in the
// debug log.
TEST_F(LogFilesTest, AnIgnoredErrorIsWrittenToTheDebugLog) {
  StartFoundation(WithLogSenders::kNo);
  try {
    throw std::runtime_error("Disk full");
  } catch (const std::exception&) {
    // The line is the place given, then the message of the exception being handled, here "Disk
    // full".
    platform::NoteIgnoredError("the daily file");
  }
  // Clears the sink that StartFoundation installed, so later notes in this process do not reach
  // this test's root.
  platform::SetIgnoredErrorSink(nullptr);
  std::string program = std::filesystem::path(platform::SystemPaths::AppExe()).filename();
  EXPECT_EQ(ReadFile(DebugLogDir.Get() + "QVDebug.txt"),
            "03/05/2024 14:07:09.045 (" + program + ") - Ignored in the daily file: Disk full\r\n");
}

TEST_F(LogFilesTest, HeldFileIsWrittenAfterItsWriterLetsGo) {
  const std::string file = ActivityLogDir.Get() + "QV20240305.txt";
  OtherWriter other(file);
  // This thread blocks on the lock OtherWriter holds. Its line keeps the stamp of the fixed clock.
  std::thread writer([] { WriteLogFile("mine"); });
  // Had the writer not waited, its line would land first.
  std::this_thread::sleep_for(100ms);
  // Written while the lock is still held, so it must come before the thread's line.
  other.Append("theirs\r\n");
  other.Release();
  writer.join();
  EXPECT_EQ(ReadFile(file), "theirs\r\n14:07:09.045 - mine\r\n");
}

TEST_F(LogFilesTest, HeldPastTheBoundTheLineIsStillAppended) {
  const std::string file = DebugLogDir.Get() + "QVDebug.txt";
  OtherWriter other(file);
  other.Append("held\r\n");
  // The retry bound is tiny and the lock is never released, yet the line is appended after the
  // held text and the call still reports success.
  EXPECT_TRUE(AppendToLogFile(file, "line\r\n", AppendRetry{3, 1ms}));
  EXPECT_EQ(ReadFile(file), "held\r\nline\r\n");
}

// The disk is full, as far as this process can tell, once its files reach the given size.
class FileSizeLimit {
 public:
  // Lowers only the soft file-size limit, for the whole process. The previous limit and SIGXFSZ
  // handler are kept so the destructor restores both.
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousSignal_);
  }
  // Copying is deleted so the limit and handler are restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousSignal_;
};

TEST_F(LogFilesTest, AShortAppendIsUndoneSoEveryLineStaysWhole) {
  const std::string file = ActivityLogDir.Get() + "QV20240305.txt";
  const std::string first = "10:16:56 - (HOST\\kid) before\r\n";
  ASSERT_TRUE(AppendToLogFile(file, first));
  {
    // Twelve bytes of room past the first line tear the new line. The partial bytes are cut off
    // again, one line is reported lost, and the file holds only the first line.
    FileSizeLimit full(first.size() + 12);
    EXPECT_EQ(
        AppendToLogFile(file, "10:16:57 - (HOST\\kid) torn when the disk fills\r\n").lostLines, 1u);
    EXPECT_EQ(ReadFile(file), first);
  }
  // With the limit lifted, lines are accepted again, right after the whole first line.
  EXPECT_TRUE(AppendToLogFile(file, "10:17:08 - (HOST\\kid) after\r\n"));
  EXPECT_EQ(ReadFile(file), first + "10:17:08 - (HOST\\kid) after\r\n");
}

TEST_F(LogFilesTest, AShortAppendOfSeveralLinesKeepsTheWholeLinesThatFit) {
  const std::string file = ActivityLogDir.Get() + "QV20240305.txt";
  const std::string first = "10:16:56 - (HOST\\kid) before\r\n";
  const std::string one = "10:16:57 - (HOST\\kid) one\r\n";
  const std::string two = "10:16:57 - (HOST\\kid) two\r\n";
  const std::string three = "10:16:57 - (HOST\\kid) three\r\n";
  ASSERT_TRUE(AppendToLogFile(file, first));
  // The limit falls right after a line, between a line's CR and LF, inside a line, and inside
  // the first line.
  const struct {
    // room is the bytes allowed past the first line, kept is the whole lines expected to survive,
    // and lost is the count reported.
    size_t room;
    std::string kept;
    size_t lost;
  } cases[] = {
      {one.size() + two.size(), one + two, 1},
      {one.size() + two.size() - 1, one, 2},
      {one.size() + 5, one, 2},
      {5, "", 3},
  };
  // With room one+two-1 the limit falls between the CR and LF of two, so two is not whole. It is
  // cut along with three, one stays, and lostLines is 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    {
      FileSizeLimit full(first.size() + c.room);
      EXPECT_EQ(AppendToLogFile(file, one + two + three).lostLines, c.lost);
      EXPECT_EQ(ReadFile(file), first + c.kept);
    }
    // Cuts the file back to the first line so every case starts alike.
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(first.size())), 0);
  }
}

TEST_F(LogFilesTest, MissingFolderLosesTheLineAtOnce) {
  auto before = std::chrono::steady_clock::now();
  // lostLines counts the CR LF lines given, two here. A missing folder fails at once instead of
  // waiting as for a held lock.
  EXPECT_EQ(AppendToLogFile(root_.Path() + "no/such/folder/x.txt", "one\r\ntwo\r\n").lostLines, 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);  // nothing to wait for

  std::filesystem::remove_all(ActivityLogDir.Get());
  WriteLogFile("nowhere to go");  // quietly lost
  // Writing a line does not create its missing folder.
  EXPECT_FALSE(std::filesystem::exists(ActivityLogDir.Get()));
}

// What every user did is root's alone to read: new files, those an older install left readable
// by all at their next line, the ad blocker's, the event log, and the folders that keep the
// files of days past.
TEST_F(LogFilesTest, LogsAndTheirFoldersAreTheOwnersAlone) {
  const std::string data = root_.Path() + "var/lib/Kelderan/";
  // Loosens both log folders and creates a debug log readable by all, as an older install would
  // have left them. InitFolders must then tighten the folders to 0700.
  chmod((data + "Morvane/Logs/").c_str(), 0755);
  chmod((data + "Fennack/Logs/").c_str(), 0755);
  const std::string older = DebugLogDir.Get() + "QVDebug.txt";
  close(open(older.c_str(), O_WRONLY | O_CREAT, 0644));
  chmod(older.c_str(), 0644);
  InitFolders();
  EXPECT_EQ(platform::testing::FileMode(data + "Morvane/Logs/"), 0700u);
  EXPECT_EQ(platform::testing::FileMode(data + "Fennack/Logs/"), 0700u);

  // Writing to each kind of log must leave its file at 0600, including the debug log that already
  // existed with 0644.
  WriteDebugLog("a line");
  WriteLogFile("a line");
  EXPECT_TRUE(AppendToLogFile(GetQXLogDir() + QXLogFileName(), "a line\r\n"));
  platform::ReportEvent("TALVOFSV", platform::EventType::Information, "a line");
  for (const std::string& file :
       {older, ActivityLogDir.Get() + "QV20240305.txt", GetQXLogDir() + QXLogFileName(),
        platform::SystemPaths::EventLogFile()}) {
    EXPECT_EQ(platform::testing::FileMode(file), 0600u) << file;
  }
  EXPECT_EQ(platform::testing::FileMode(
                std::filesystem::path(platform::SystemPaths::EventLogFile()).parent_path()),
            0700u);
  // "a line" plus CR LF is 8 bytes, so a first match at size minus 8 means the line sits at the
  // file's end.
  EXPECT_EQ(ReadFile(older).find("a line"), ReadFile(older).size() - 8) << "appended";
}

}  // namespace
}  // namespace morvane
