/*
 * Keeps the registry in an SQLite file with two tables: keys, one row per key with its parent path
 * and last name part, and vals, one row per key path and value name, both compared under NOCASE
 * collation. Each public method turns root and path into a full path with RegFullPath, takes
 * mutex_, opens the database on first use (after an integrity check), and steps cached prepared
 * statements through StatementUse. Writes run BeginWrite, their statements, then EndWrite, while a
 * WriteNote records whether the store could be written, across processes through a note file.
 * SQLite errors pass through Finish, which sets failure_ and flags damage.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/EventLog.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemPaths.h"

namespace platform {
namespace {

// Used both as SQLite's busy handler time for reads and commits and as the deadline of
// BeginWrite's own retry loop.
constexpr int kBusyTimeoutMs = 10000;
// A write's tries for the write lock that another connection holds: SQLite's own pauses.
constexpr std::chrono::milliseconds kFirstBusyPause{1};
// Pauses double from the first and stop growing here: 1, 2, 4, 8, 16, 32, 64, then 100 ms for
// every later try.
constexpr std::chrono::milliseconds kLongestBusyPause{100};

// Keys store their last name part as spelled when the row was made; INSERT OR IGNORE never
// rewrites it, so enumeration spells names as first created. The parent index serves the subkey
// listing.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,"
    "  parent TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, name)) WITHOUT ROWID;";

// User name from the passwd entry of the effective uid; without an entry, or when it does not fit
// the buffer, the number is used, e.g. uid 1234 gives "HKEY_USERS\1234".
std::string CurrentUserKey() {
  uid_t uid = geteuid();
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return std::string("HKEY_USERS\\") + found->pw_name;
  }
  return "HKEY_USERS\\" + std::to_string(uid);
}

// ClassesRoot and CurrentConfig are mapped below HKEY_LOCAL_MACHINE, so they share rows with
// LocalMachine. PerformanceData and DynData give empty, which RegFullPath passes on, so every
// operation on them fails.
std::string RootPath(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
    case RegRoot::CurrentUser:
      return CurrentUserKey();
    case RegRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::Users:
      return "HKEY_USERS";
    case RegRoot::CurrentConfig:
      return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";
    case RegRoot::PerformanceData:
    case RegRoot::DynData:
      return {};
  }
  return {};
}

// Low byte first: 0x12345678 with 4 bytes appends 78 56 34 12.
void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Walks from the last byte down so that the last byte ends most significant: 78 56 34 12 gives
// 0x12345678. Callers pass only 4 or 8 bytes.
uint64_t GetLittleEndian(const std::string& data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i-- > 0;) value = (value << 8) | static_cast<uint8_t>(data[i]);
  return value;
}

bool IsDamage(int rc) {
  // Extended result codes keep the primary code in the low byte, so every corruption variant
  // counts as damage.
  int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// PRAGMA integrity_check: SQLITE_CORRUPT with the first fault it names, or the error that kept
// it from running with SQLite's message.
int CheckIntegrity(sqlite3* db, std::string& fault) {
  sqlite3_stmt* check = nullptr;
  // The argument 1 stops the check after the first fault; a sound file answers the single row
  // "ok".
  int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &check, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(check);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(check, 0);
    fault = text != nullptr ? reinterpret_cast<const char*>(text) : "no answer";
    rc = fault == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
  } else {
    // Prepare or step failed, e.g. SQLITE_NOTADB for a file that is no database; rc keeps that
    // code so the caller can test it with IsDamage.
    fault = sqlite3_errmsg(db);
  }
  sqlite3_finalize(check);
  return rc;
}

// The note that writes to the store failed and the event log said so, for every process: made
// by the first failed write, taken away by the next write that goes through. In the run folder,
// which stays writable while the store's folder is not.
std::string UnwritableNoteFile() {
  return SystemPaths::ServiceRunDir() + "registry-unwritable";
}

// Whether this failed write is the first since one went through: true when it made the note,
// false when another failure had made it; nothing when the note cannot be made.
std::optional<bool> TakeUnwritableNote() {
  // O_EXCL makes creating the file atomic across processes: of many failing writers exactly one
  // gets true. EEXIST means an earlier failure already reported; any other error gives nullopt.
  // The file stays empty; only its existence counts.
  const std::string file = UnwritableNoteFile();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  FileDescriptor note(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (note.valid()) return true;
  if (errno == EEXIST) return false;
  return std::nullopt;
}

// Resets a cached statement whatever way the caller leaves.
class StatementUse {
 public:
  // Resetting on every exit ends the statement's read of the database and lets the cached
  // statement be bound and stepped again on the next call.
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    if (statement_ != nullptr) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }
  // SQLITE_TRANSIENT has SQLite copy the bytes, so the view may point into a temporary such as a
  // path prefix.
  void Bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  void BindBlob(int index, std::string_view bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
  }
  std::string Column(int index) const {
    // The blob pointer is fetched before the byte count, as SQLite requires; a NULL column gives
    // an empty string. Used for text columns too.
    const void* bytes = sqlite3_column_blob(statement_, index);
    int size = sqlite3_column_bytes(statement_, index);
    return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), size);
  }

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

// ---- RegValue ----

RegValue RegValue::String(std::string_view text, RegType type) {
  // Stored without a terminating zero.
  return RegValue{type, std::string(text)};
}

RegValue RegValue::Dword(uint32_t value) {
  RegValue result{RegType::Dword, {}};
  PutLittleEndian(result.data, value, 4);
  return result;
}

RegValue RegValue::Qword(uint64_t value) {
  RegValue result{RegType::Qword, {}};
  PutLittleEndian(result.data, value, 8);
  return result;
}

RegValue RegValue::Binary(std::string_view bytes) {
  return RegValue{RegType::Binary, std::string(bytes)};
}

// Separators go only between strings: {"a","b"} gives "a\0b". An empty list and a list of one
// empty string both give empty data, which AsMultiString reads back as no strings.
RegValue RegValue::MultiString(const std::vector<std::string>& strings) {
  RegValue result{RegType::MultiSz, {}};
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) result.data += '\0';
    result.data += strings[i];
  }
  return result;
}

std::optional<uint32_t> RegValue::AsDword() const {
  // Nothing for another type or a length other than 4 bytes.
  if (type != RegType::Dword || data.size() != 4) return std::nullopt;
  return static_cast<uint32_t>(GetLittleEndian(data));
}

std::optional<uint64_t> RegValue::AsQword() const {
  if (type != RegType::Qword || data.size() != 8) return std::nullopt;
  return GetLittleEndian(data);
}

std::vector<std::string> RegValue::AsMultiString() const {
  std::vector<std::string> strings;
  if (type != RegType::MultiSz || data.empty()) return strings;
  size_t start = 0;
  // Each zero ends a string, and the text after the last zero is one more: "a\0b" gives {"a","b"}
  // and "a\0" gives {"a",""}.
  for (;;) {
    size_t end = data.find('\0', start);
    strings.push_back(data.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return strings;
}

std::string RegFullPath(RegRoot root, std::string_view path) {
  std::string full = RootPath(root);
  if (full.empty()) return {};
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return full;
  // A doubled backslash would make an empty component, so the path is refused.
  if (path.find("\\\\") != std::string_view::npos) return {};
  return full + "\\" + std::string(path);
}

// ---- Registry ----

struct Registry::Statements {
  // Positions in statements_ and kStatementSql; the static_assert in Open keeps the count of texts
  // equal to kCount.
  enum Index : int {
    kKeyExists,
    kInsertKey,
    kReadValue,
    kWriteValue,
    kDeleteValue,
    kDeleteKeys,
    kDeleteKeyValues,
    kSubKeys,
    kValues,
    kBegin,
    kCommit,
    kRollback,
    kCount
  };
};

namespace {

// The delete range runs from the path plus "\" up to the path plus "]", the next character, so it
// takes every descendant but no sibling: deleting "A\B" removes "A\B\C" and keeps "A\BC". BEGIN
// IMMEDIATE takes the write lock at once, so a busy store shows at BEGIN and not midway.
const char* const kStatementSql[] = {
    "SELECT 1 FROM keys WHERE path = ?1",
    "INSERT OR IGNORE INTO keys(path, parent, name) VALUES(?1, ?2, ?3)",
    "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2",
    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "DELETE FROM keys WHERE path = ?1 OR (path >= ?1 || '\\' AND path < ?1 || ']')",
    "DELETE FROM vals WHERE key = ?1 OR (key >= ?1 || '\\' AND key < ?1 || ']')",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY path",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

}  // namespace

// Nothing is opened until the first call.
Registry::Registry(std::string databaseFile) : file_(std::move(databaseFile)) {}

Registry::~Registry() {
  Close();
}

void Registry::Close() {
  // Every cached statement is finalized before the connection, which SQLite will not fully close
  // while statements remain; clearing makes the next Open fill fresh slots.
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

Registry& Registry::Machine() {
  // One object per database file, kept for the life of the process so references stay valid.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Registry>> registries;
  // The file is read on every call, so a changed MORVANE_ROOT gives a new object; earlier ones
  // stay in the map so references to them remain valid.
  std::string file = SystemPaths::RegistryFile();
  std::lock_guard lock(mutex);
  std::unique_ptr<Registry>& registry = registries[file];
  if (!registry) registry = std::make_unique<Registry>(file);
  return *registry;
}

void Registry::MarkDamaged(const char* why) {
  // Sticky: from here on Open returns false for this object, and the event is logged once.
  damaged_ = true;
  if (damageReported_) return;
  damageReported_ = true;
  ReportEvent("Registry", EventType::Error,
              "The registry database " + file_ + " is damaged (" + why +
                  "); settings read as defaults and are not saved until it is repaired.");
}

bool Registry::Open() {
  static_assert(std::size(kStatementSql) == Statements::kCount);
  if (damaged_) return false;
  if (db_ != nullptr) return true;

  std::error_code ignored;
  // Creation errors are ignored; the open below reports a missing folder.
  std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ignored);
  // The store holds the hashes of the password and the recovery answers, so it is root's
  // alone: made 0600 before SQLite opens it, whose journals take the database file's mode, and
  // a store or journals left wider by an older start are narrowed here.
  if (FileDescriptor store(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      store.valid()) {
    ::fchmod(store.get(), 0600);
  }
  // Errors are ignored, since the journal files may not exist yet.
  for (const char* journal : {"-wal", "-shm"}) ::chmod((file_ + journal).c_str(), 0600);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(file_.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    failure_ = sqlite3_errstr(rc);
    // sqlite3_open_v2 may return a handle even on failure, so it is closed.
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The whole file is checked before a byte of it is written: SQLite notices some damage (rows
  // out of order, values missing) only by answering wrongly and losing writes.
  std::string fault;
  rc = CheckIntegrity(db, fault);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    if (IsDamage(rc)) MarkDamaged(fault.c_str());
    failure_ = fault;
    return false;
  }
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) {
    rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = sqlite3_errmsg(db);
      sqlite3_close(db);
      if (IsDamage(rc)) MarkDamaged(why.c_str());
      failure_ = why;
      return false;
    }
  }
  db_ = db;
  // Statements are prepared lazily, each on its first use, by Prepare.
  statements_.assign(Statements::kCount, nullptr);
  return true;
}

sqlite3_stmt* Registry::Prepare(sqlite3_stmt*& slot, const char* sql) {
  // Prepared once per slot; on failure the slot stays null so a later call tries again.
  if (slot == nullptr &&
      sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
    failure_ = sqlite3_errmsg(db_);
    slot = nullptr;
  }
  return slot;
}

RegStatus Registry::Finish(int rc) {
  // DONE, ROW and OK all end a step well; any other code is recorded in failure_, which WriteNote
  // reads after the write.
  if (rc == SQLITE_DONE || rc == SQLITE_ROW || rc == SQLITE_OK) return RegStatus::Ok;
  if (IsDamage(rc)) MarkDamaged(sqlite3_errstr(rc));
  failure_ = sqlite3_errstr(rc);
  return RegStatus::Failed;
}

// Lives across one write under mutex_, after BeginWrite; a write that fails for want of a
// writable store is noted once, and again only after a write has gone through since, in this
// process or another. Damage has a note of its own.
class Registry::WriteNote {
 public:
  explicit WriteNote(Registry& registry) : registry_(registry) {}
  ~WriteNote() {
    // Runs before the caller's unique_lock is released, so mutex_ is still held. A damaged store
    // is reported by MarkDamaged instead.
    if (registry_.damaged_) return;
    // failure_ was cleared in BeginWrite, so empty means no step of this write failed; a write
    // that ends NotFound without an SQLite error counts as one that went through and removes the
    // note.
    if (registry_.failure_.empty()) {
      registry_.unwritableReported_ = false;
      ::unlink(UnwritableNoteFile().c_str());
      return;
    }
    // Without a note file, the flag of this object decides, so the report comes once per run of
    // failures within this process.
    const bool first = TakeUnwritableNote().value_or(!registry_.unwritableReported_);
    registry_.unwritableReported_ = true;
    if (first) {
      ReportEvent("Registry", EventType::Error,
                  "The registry database " + registry_.file_ + " cannot be written (" +
                      registry_.failure_ + "); settings changes are lost until it can.");
    }
  }
  WriteNote(const WriteNote&) = delete;
  WriteNote& operator=(const WriteNote&) = delete;

 private:
  Registry& registry_;
};

// Declares a StatementUse named after the statement, from its cached slot, preparing it on first
// use.
#define REG_STATEMENT(name) \
  StatementUse name(Prepare(statements_[Statements::k##name], kStatementSql[Statements::k##name]))

bool Registry::EnsureKey(const std::string& fullPath) {
  REG_STATEMENT(KeyExists);
  // An existing key needs no inserts.
  if (!KeyExists) return false;
  KeyExists.Bind(1, fullPath);
  int rc = sqlite3_step(KeyExists.get());
  if (rc == SQLITE_ROW) return true;
  if (Finish(rc) != RegStatus::Ok) return false;

  REG_STATEMENT(InsertKey);
  if (!InsertKey) return false;
  // Inserts every prefix from the first component on: "HKEY_LOCAL_MACHINE\A\B" inserts
  // "HKEY_LOCAL_MACHINE" with parent "", then "…\A" named A, then the full path named B; rows
  // already there are kept.
  for (size_t end = fullPath.find('\\');; end = fullPath.find('\\', end + 1)) {
    std::string_view path(fullPath.data(), end == std::string::npos ? fullPath.size() : end);
    size_t split = path.rfind('\\');
    std::string_view parent = split == std::string_view::npos ? "" : path.substr(0, split);
    std::string_view name = split == std::string_view::npos ? path : path.substr(split + 1);
    InsertKey.Bind(1, path);
    InsertKey.Bind(2, parent);
    InsertKey.Bind(3, name);
    rc = sqlite3_step(InsertKey.get());
    // Reset before the next round's bindings and step.
    sqlite3_reset(InsertKey.get());
    if (Finish(rc) != RegStatus::Ok) return false;
    if (end == std::string::npos) return true;
  }
}

RegStatus Registry::BeginWrite(std::unique_lock<std::mutex>& lock) {
  // While another connection holds the write lock, mutex_ is let go between tries: the reads of
  // this process's other threads, which WAL lets through beside a writer, never wait for it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  // The busy timeout is 0 around BEGIN so SQLite does not sleep while mutex_ is held; this loop
  // sleeps with it released. Every return leaves the lock held, as callers expect.
  for (auto pause = kFirstBusyPause;; pause = std::min(pause * 2, kLongestBusyPause)) {
    lock.lock();
    failure_.clear();
    // A connection SQLite opened read-only, the store being read-only then, stays so.
    if (db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1) Close();
    if (!Open()) return RegStatus::Failed;
    int rc = SQLITE_OK;
    {
      REG_STATEMENT(Begin);
      if (!Begin) return RegStatus::Failed;
      sqlite3_busy_timeout(db_, 0);
      rc = sqlite3_step(Begin.get());
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    // Any result but busy, or busy after the deadline, ends the loop through Finish.
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return Finish(rc);
    }
    lock.unlock();
    std::this_thread::sleep_for(pause);
  }
}

RegStatus Registry::EndWrite(RegStatus status) {
  {
    REG_STATEMENT(Commit);
    // Commit only after a good write; a failed commit falls through to the rollback and gives
    // Failed.
    if (status == RegStatus::Ok && Commit && Finish(sqlite3_step(Commit.get())) == RegStatus::Ok) {
      return RegStatus::Ok;
    }
  }
  REG_STATEMENT(Rollback);
  if (Rollback) sqlite3_step(Rollback.get());
  // A NotFound or Failed status is kept as it came; the rollback's own result is ignored.
  return status == RegStatus::Ok ? RegStatus::Failed : status;
}

bool Registry::Damaged() {
  std::lock_guard lock(mutex_);
  // Opening runs the integrity check, which is what sets damaged_.
  Open();
  return damaged_;
}

bool Registry::KeyExists(RegRoot root, std::string_view path) {
  std::string full = RegFullPath(root, path);
  if (full.empty()) return false;
  std::lock_guard lock(mutex_);
  if (!Open()) return false;
  // The two top roots exist without rows, since only created keys get rows; a damaged store still
  // answers false, as Open fails first.
  if (full == "HKEY_LOCAL_MACHINE" || full == "HKEY_USERS") return true;
  REG_STATEMENT(KeyExists);
  if (!KeyExists) return false;
  KeyExists.Bind(1, full);
  int rc = sqlite3_step(KeyExists.get());
  if (rc != SQLITE_ROW) Finish(rc);
  return rc == SQLITE_ROW;
}

RegStatus Registry::CreateKey(RegRoot root, std::string_view path) {
  std::string full = RegFullPath(root, path);
  if (full.empty()) return RegStatus::Failed;
  std::unique_lock lock(mutex_, std::defer_lock);
  RegStatus status = BeginWrite(lock);
  // Made after BeginWrite so it also reports a failed BEGIN; that early return has no transaction
  // to end.
  WriteNote note(*this);
  if (status != RegStatus::Ok) return status;
  return EndWrite(EnsureKey(full) ? RegStatus::Ok : RegStatus::Failed);
}

RegStatus Registry::DeleteKey(RegRoot root, std::string_view path) {
  std::string full = RegFullPath(root, path);
  // A root itself cannot be deleted.
  if (full.empty() || full == RootPath(root)) return RegStatus::Failed;
  std::unique_lock lock(mutex_, std::defer_lock);
  RegStatus status = BeginWrite(lock);
  WriteNote note(*this);
  if (status != RegStatus::Ok) return status;
  int changed = 0;
  {
    REG_STATEMENT(DeleteKeys);
    REG_STATEMENT(DeleteKeyValues);
    if (!DeleteKeys || !DeleteKeyValues) {
      status = RegStatus::Failed;
    } else {
      DeleteKeys.Bind(1, full);
      DeleteKeyValues.Bind(1, full);
      status = Finish(sqlite3_step(DeleteKeys.get()));
      // Taken before the values statement runs, since sqlite3_changes counts the latest statement
      // only; no matching key row gives NotFound after the commit.
      changed = sqlite3_changes(db_);
      if (status == RegStatus::Ok) status = Finish(sqlite3_step(DeleteKeyValues.get()));
    }
  }
  status = EndWrite(status);
  if (status != RegStatus::Ok) return status;
  return changed > 0 ? RegStatus::Ok : RegStatus::NotFound;
}

RegStatus Registry::ReadValue(RegRoot root, std::string_view path, std::string_view name,
                              RegValue& out) {
  std::string full = RegFullPath(root, path);
  if (full.empty()) return RegStatus::Failed;
  std::lock_guard lock(mutex_);
  if (!Open()) return RegStatus::Failed;
  REG_STATEMENT(ReadValue);
  if (!ReadValue) return RegStatus::Failed;
  ReadValue.Bind(1, full);
  ReadValue.Bind(2, name);
  int rc = sqlite3_step(ReadValue.get());
  // No row with a good step means the value is missing.
  if (rc != SQLITE_ROW)
    return Finish(rc) == RegStatus::Ok ? RegStatus::NotFound : RegStatus::Failed;
  out.type = static_cast<RegType>(sqlite3_column_int64(ReadValue.get(), 0));
  out.data = ReadValue.Column(1);
  return RegStatus::Ok;
}

RegStatus Registry::WriteValue(RegRoot root, std::string_view path, std::string_view name,
                               const RegValue& value, bool createKey) {
  std::string full = RegFullPath(root, path);
  if (full.empty()) return RegStatus::Failed;
  std::unique_lock lock(mutex_, std::defer_lock);
  RegStatus status = BeginWrite(lock);
  WriteNote note(*this);
  if (status != RegStatus::Ok) return status;
  if (createKey) {
    if (!EnsureKey(full)) status = RegStatus::Failed;
  } else if (full != "HKEY_LOCAL_MACHINE" && full != "HKEY_USERS") {
    REG_STATEMENT(KeyExists);
    if (!KeyExists) {
      status = RegStatus::Failed;
    } else {
      KeyExists.Bind(1, full);
      if (sqlite3_step(KeyExists.get()) != SQLITE_ROW) status = RegStatus::NotFound;
    }
  }
  if (status == RegStatus::Ok) {
    REG_STATEMENT(WriteValue);
    if (!WriteValue) {
      status = RegStatus::Failed;
    } else {
      WriteValue.Bind(1, full);
      WriteValue.Bind(2, name);
      // The type is stored as its numeric value and cast back on reading.
      sqlite3_bind_int64(WriteValue.get(), 3, static_cast<int64_t>(value.type));
      WriteValue.BindBlob(4, value.data);
      status = Finish(sqlite3_step(WriteValue.get()));
    }
  }
  return EndWrite(status);
}

RegStatus Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
  std::string full = RegFullPath(root, path);
  if (full.empty()) return RegStatus::Failed;
  std::unique_lock lock(mutex_, std::defer_lock);
  RegStatus status = BeginWrite(lock);
  WriteNote note(*this);
  if (status != RegStatus::Ok) return status;
  int changed = 0;
  {
    REG_STATEMENT(DeleteValue);
    if (!DeleteValue) {
      status = RegStatus::Failed;
    } else {
      DeleteValue.Bind(1, full);
      DeleteValue.Bind(2, name);
      status = Finish(sqlite3_step(DeleteValue.get()));
      // A missing value deletes nothing, so the write commits and returns NotFound.
      changed = sqlite3_changes(db_);
    }
  }
  status = EndWrite(status);
  if (status != RegStatus::Ok) return status;
  return changed > 0 ? RegStatus::Ok : RegStatus::NotFound;
}

std::vector<std::string> Registry::SubKeyNames(RegRoot root, std::string_view path) {
  std::vector<std::string> names;
  std::string full = RegFullPath(root, path);
  if (full.empty()) return names;
  std::lock_guard lock(mutex_);
  if (!Open()) return names;
  REG_STATEMENT(SubKeys);
  if (!SubKeys) return names;
  SubKeys.Bind(1, full);
  int rc;
  while ((rc = sqlite3_step(SubKeys.get())) == SQLITE_ROW) names.push_back(SubKeys.Column(0));
  Finish(rc);
  return names;
}

std::vector<std::pair<std::string, RegValue>> Registry::Values(RegRoot root,
                                                               std::string_view path) {
  std::vector<std::pair<std::string, RegValue>> values;
  std::string full = RegFullPath(root, path);
  if (full.empty()) return values;
  std::lock_guard lock(mutex_);
  if (!Open()) return values;
  REG_STATEMENT(Values);
  if (!Values) return values;
  Values.Bind(1, full);
  int rc;
  while ((rc = sqlite3_step(Values.get())) == SQLITE_ROW) {
    values.emplace_back(
        Values.Column(0),
        RegValue{static_cast<RegType>(sqlite3_column_int64(Values.get(), 1)), Values.Column(2)});
  }
  // Like SubKeyNames: an error is recorded, and the values read so far are returned.
  Finish(rc);
  return values;
}

#undef REG_STATEMENT

}  // namespace platform
