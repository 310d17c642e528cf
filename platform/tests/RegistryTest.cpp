#include "platform/Registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/SystemPaths.h"
#include "platform/testing/ReadOnlyFolder.h"
#include "platform/testing/StoreLock.h"
#include "platform/testing/TempRoot.h"

namespace platform {
namespace {

constexpr RegRoot HKLM = RegRoot::LocalMachine;

class RegistryTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  Registry& registry_ = Registry::Machine();
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
  const std::vector<std::pair<std::string, RegValue>> cases = {
      {"text", RegValue::String("127.0.0.1")},
      {"expand", RegValue::String("%SystemRoot%\\x", RegType::ExpandSz)},
      {"dword", RegValue::Dword(0xDEADBEEF)},
      {"qword", RegValue::Qword(0x0123456789ABCDEFull)},
      {"binary", RegValue::Binary(std::string("\0\1\2\xFF", 4))},
      {"multi", RegValue::MultiString({"a", "", "c"})},
      {"", RegValue::String("default value")},
  };
  for (const auto& [name, value] : cases) {
    ASSERT_EQ(registry_.WriteValue(HKLM, "SOFTWARE\\Test", name, value), RegStatus::Ok) << name;
  }
  for (const auto& [name, value] : cases) {
    RegValue read;
    ASSERT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Test", name, read), RegStatus::Ok) << name;
    EXPECT_EQ(read, value) << name;
  }
  RegValue read;
  ASSERT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Test", "multi", read), RegStatus::Ok);
  EXPECT_EQ(read.AsMultiString(), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(RegValue::Dword(6012).AsDword(), 6012u);
  EXPECT_EQ(RegValue::String("x").AsDword(), std::nullopt);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  ASSERT_EQ(registry_.WriteValue(HKLM, "Software\\MixedCase", "LPort", RegValue::Dword(1)),
            RegStatus::Ok);
  ASSERT_EQ(registry_.WriteValue(HKLM, "SOFTWARE\\MIXEDCASE", "lport", RegValue::Dword(2)),
            RegStatus::Ok);
  RegValue read;
  ASSERT_EQ(registry_.ReadValue(HKLM, "software\\mixedcase", "LPORT", read), RegStatus::Ok);
  EXPECT_EQ(read.AsDword(), 2u);
  EXPECT_EQ(registry_.Values(HKLM, "SOFTWARE\\MixedCase").size(), 1u);
  EXPECT_EQ(registry_.SubKeyNames(HKLM, "SOFTWARE"), std::vector<std::string>{"MixedCase"});
}

TEST_F(RegistryTest, ReadsCreateNothing) {
  RegValue read;
  EXPECT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Missing\\Deeper", "x", read), RegStatus::NotFound);
  EXPECT_FALSE(registry_.KeyExists(HKLM, "SOFTWARE\\Missing"));
  EXPECT_TRUE(registry_.SubKeyNames(HKLM, "").empty());
  EXPECT_EQ(registry_.WriteValue(HKLM, "SOFTWARE\\Missing", "x", RegValue::Dword(1), false),
            RegStatus::NotFound);
  EXPECT_FALSE(registry_.KeyExists(HKLM, "SOFTWARE\\Missing"));
}

TEST_F(RegistryTest, EnumerationIsSortedAndDeleteTakesTheSubtree) {
  for (const char* key : {"Beta", "alpha", "Gamma\\Inner"}) {
    ASSERT_EQ(registry_.CreateKey(HKLM, std::string("SOFTWARE\\Tree\\") + key), RegStatus::Ok);
  }
  // A sibling whose name starts like the deleted key must survive.
  ASSERT_EQ(registry_.WriteValue(HKLM, "SOFTWARE\\TreeTop", "v", RegValue::Dword(1)),
            RegStatus::Ok);
  ASSERT_EQ(registry_.WriteValue(HKLM, "SOFTWARE\\Tree\\Gamma\\Inner", "v", RegValue::Dword(1)),
            RegStatus::Ok);
  EXPECT_EQ(registry_.SubKeyNames(HKLM, "SOFTWARE\\Tree"),
            (std::vector<std::string>{"alpha", "Beta", "Gamma"}));

  EXPECT_EQ(registry_.DeleteKey(HKLM, "software\\tree"), RegStatus::Ok);
  EXPECT_FALSE(registry_.KeyExists(HKLM, "SOFTWARE\\Tree\\Gamma\\Inner"));
  RegValue read;
  EXPECT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Tree\\Gamma\\Inner", "v", read),
            RegStatus::NotFound);
  EXPECT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\TreeTop", "v", read), RegStatus::Ok);
  EXPECT_EQ(registry_.DeleteKey(HKLM, "SOFTWARE\\Tree"), RegStatus::NotFound);
}

TEST_F(RegistryTest, RootsMapAsWindowsMapsThem) {
  ASSERT_EQ(registry_.WriteValue(RegRoot::ClassesRoot, "CLSID\\{X}", "v", RegValue::Dword(7)),
            RegStatus::Ok);
  RegValue read;
  EXPECT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Classes\\CLSID\\{X}", "v", read), RegStatus::Ok);
  EXPECT_EQ(registry_.WriteValue(RegRoot::DynData, "x", "v", RegValue::Dword(1)),
            RegStatus::Failed);
  EXPECT_EQ(registry_.WriteValue(HKLM, "a\\\\b", "v", RegValue::Dword(1)), RegStatus::Failed);
  ASSERT_EQ(registry_.WriteValue(RegRoot::CurrentUser, "SOFTWARE\\Mine", "v", RegValue::Dword(3)),
            RegStatus::Ok);
  EXPECT_EQ(registry_.SubKeyNames(RegRoot::Users, "").size(), 1u);
}

TEST_F(RegistryTest, DamagedFileIsLeftAloneAndReportedOnce) {
  std::string file = SystemPaths::RegistryFile();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  const std::string garbage(8192, 'x');
  std::ofstream(file, std::ios::binary) << garbage;

  Registry registry(file);
  RegValue read;
  EXPECT_NE(registry.ReadValue(HKLM, "SOFTWARE", "v", read), RegStatus::Ok);
  EXPECT_EQ(registry.WriteValue(HKLM, "SOFTWARE", "v", RegValue::Dword(1)), RegStatus::Failed);
  EXPECT_EQ(registry.CreateKey(HKLM, "SOFTWARE\\X"), RegStatus::Failed);
  EXPECT_FALSE(registry.KeyExists(HKLM, "SOFTWARE"));

  EXPECT_EQ(testing::ReadFile(file), garbage);
  std::string events = testing::ReadFile(SystemPaths::EventLogFile());
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;
  EXPECT_NE(events.find("damaged"), std::string::npos) << events;
}

TEST_F(RegistryTest, DamageSQLiteWouldOnlyShowByWrongAnswersIsFoundAtOpen) {
  const std::string file = SystemPaths::RegistryFile();
  {
    Registry registry(file);
    ASSERT_EQ(registry.WriteValue(HKLM, "SOFTWARE\\Test", "a", RegValue::Dword(1)), RegStatus::Ok);
    ASSERT_EQ(registry.WriteValue(HKLM, "SOFTWARE\\Test", "B", RegValue::Dword(2)), RegStatus::Ok);
  }
  // The value rows, in order with case ignored, declared in byte order: "a" and "B" are out of
  // order, as after a torn page. SQLite opens it and answers from it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA writable_schema=ON;"
                         "UPDATE sqlite_schema SET sql = replace(sql, 'NOCASE', 'BINARY') "
                         "WHERE name = 'vals';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string damaged = testing::ReadFile(file);

  Registry registry(file);
  RegValue read;
  EXPECT_EQ(registry.ReadValue(HKLM, "SOFTWARE\\Test", "B", read), RegStatus::Failed);
  EXPECT_EQ(registry.WriteValue(HKLM, "SOFTWARE\\Test", "B", RegValue::Dword(3)),
            RegStatus::Failed);
  EXPECT_EQ(testing::ReadFile(file), damaged);
  EXPECT_NE(testing::ReadFile(SystemPaths::EventLogFile()).find("damaged"), std::string::npos);
}

TEST_F(RegistryTest, TheStoreAndItsJournalsAreTheOwnersAlone) {
  const std::string file = SystemPaths::RegistryFile();
  const mode_t umaskBefore = ::umask(022);
  {
    // A first start: a write leaves the journals beside the store while the store is open.
    Registry first(file);
    ASSERT_EQ(first.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(1)), RegStatus::Ok);
    for (const std::string& path : {file, file + "-wal", file + "-shm"}) {
      EXPECT_EQ(testing::FileMode(path), 0600u) << path;
    }
    // A store of an older install, readable by everyone, journals too: the next open narrows it.
    for (const std::string& path : {file, file + "-wal", file + "-shm"}) {
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;
    }
    Registry next(file);
    RegValue read;
    ASSERT_EQ(next.ReadValue(HKLM, "SOFTWARE\\Test", "v", read), RegStatus::Ok);
    EXPECT_EQ(read.AsDword(), 1u);
    for (const std::string& path : {file, file + "-wal", file + "-shm"}) {
      EXPECT_EQ(testing::FileMode(path), 0600u) << path;
    }
  }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  Registry reopened(file);
  EXPECT_TRUE(reopened.KeyExists(HKLM, "SOFTWARE\\Test"));
  EXPECT_EQ(testing::FileMode(file), 0600u);
  ::umask(umaskBefore);
}

// A write by a process of its own, as a service command line makes one.
RegStatus WriteInAnotherProcess(const std::string& file, uint32_t value) {
  const pid_t pid = fork();
  if (pid == 0) {
    Registry registry(file);
    _exit(
        static_cast<int>(registry.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(value))));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return RegStatus::Failed;
  return static_cast<RegStatus>(WEXITSTATUS(status));
}

size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenIsNotedOnceUntilItCanAgain) {
  if (std::getenv("MORVANE_ISOLATED") == nullptr) GTEST_SKIP() << "mounts: tools/isolated";
  const std::string file = SystemPaths::RegistryFile();
  const std::string folder = std::filesystem::path(file).parent_path();
  // Open all along, as another service keeps it: the store's journals stay beside it.
  Registry other(file);
  ASSERT_EQ(other.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(1)), RegStatus::Ok);
  std::optional<testing::ReadOnlyFolder> readOnly(std::in_place, folder);
  ASSERT_TRUE(readOnly->ReadOnly()) << std::strerror(errno);

  // A service started now, and the command lines beside it, each a process: noted once.
  Registry registry(file);
  EXPECT_EQ(registry.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(2)),
            RegStatus::Failed);
  EXPECT_EQ(registry.CreateKey(HKLM, "SOFTWARE\\Other"), RegStatus::Failed);
  for (uint32_t value : {3, 4, 5}) EXPECT_EQ(WriteInAnotherProcess(file, value), RegStatus::Failed);
  const std::string events = testing::ReadFile(SystemPaths::EventLogFile());
  EXPECT_EQ(LineCount(events), 1u) << events;
  EXPECT_NE(events.find("Registry: The registry database " + file + " cannot be written ("),
            std::string::npos)
      << events;

  // Writable again: the service's writes go through, and nothing more is noted.
  readOnly.reset();
  EXPECT_EQ(registry.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(6)), RegStatus::Ok);
  RegValue read;
  ASSERT_EQ(other.ReadValue(HKLM, "SOFTWARE\\Test", "v", read), RegStatus::Ok);
  EXPECT_EQ(read.AsDword(), 6u);
  EXPECT_EQ(testing::ReadFile(SystemPaths::EventLogFile()), events);

  // Read-only once more after that write: noted again, once.
  readOnly.emplace(folder);
  ASSERT_TRUE(readOnly->ReadOnly()) << std::strerror(errno);
  for (uint32_t value : {7, 8}) EXPECT_EQ(WriteInAnotherProcess(file, value), RegStatus::Failed);
  EXPECT_EQ(LineCount(testing::ReadFile(SystemPaths::EventLogFile())), 2u);
}

// Another program holds the store's write lock: a write of this process waits for it, and a
// read on another thread of this process meanwhile does not wait for that write.
TEST_F(RegistryTest, AReadWaitsForNoWriteThatWaitsForAnotherProgramsLock) {
  ASSERT_EQ(registry_.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(1)), RegStatus::Ok);
  testing::StoreLock lock(SystemPaths::RegistryFile());
  ASSERT_TRUE(lock.Held());
  RegStatus written = RegStatus::Failed;
  std::thread writer(
      [&] { written = registry_.WriteValue(HKLM, "SOFTWARE\\Test", "v", RegValue::Dword(2)); });
  // The writer waits for the lock by now; were it later, the read would only come first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  RegValue read;
  EXPECT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Test", "v", read), RegStatus::Ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(read.AsDword(), 1u);

  lock.Release();
  writer.join();
  EXPECT_EQ(written, RegStatus::Ok);
  ASSERT_EQ(registry_.ReadValue(HKLM, "SOFTWARE\\Test", "v", read), RegStatus::Ok);
  EXPECT_EQ(read.AsDword(), 2u);
  EXPECT_EQ(testing::ReadFile(SystemPaths::EventLogFile()), "");
}

// Each child process writes its own values into one shared key and reads each back at once.
int WriteAndReadBack(const std::string& file, int writer, int count) {
  Registry registry(file);
  for (int i = 0; i < count; ++i) {
    std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
    if (registry.WriteValue(HKLM, "SOFTWARE\\Shared", name, RegValue::Dword(i)) != RegStatus::Ok) {
      return 1;
    }
    RegValue read;
    if (registry.ReadValue(HKLM, "SOFTWARE\\Shared", name, read) != RegStatus::Ok ||
        read.AsDword() != static_cast<uint32_t>(i)) {
      return 2;
    }
  }
  return 0;
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNoWrite) {
  constexpr int kWriters = 2;
  constexpr int kCount = 400;
  std::string file = SystemPaths::RegistryFile();
  ASSERT_EQ(registry_.CreateKey(HKLM, "SOFTWARE\\Shared"), RegStatus::Ok);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(WriteAndReadBack(file, writer, kCount));
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(registry_.Values(HKLM, "SOFTWARE\\Shared").size(),
            static_cast<size_t>(kWriters * kCount));
}

}  // namespace
}  // namespace platform
