// The Windows registry's stand-in: one SQLite database (SystemPaths::RegistryFile()) holding
// keys and values with Windows semantics. Key paths are separated by "\" and compared, like
// value names, ignoring case; the unnamed default value has the name "". Many threads and
// processes may use it at once; every write is atomic. A damaged database file is never
// overwritten or deleted: reads find nothing, writes fail, and one event-log line says why. A
// store that cannot be written is noted in the event log once per run of failed writes, in
// whichever process they fail, and is written again as soon as it can be. While another program
// holds the store's write lock, a write waits for it (up to the busy time) without keeping this
// process's reads waiting. The database file and its journals are readable and writable by
// their owner only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The predefined roots with their Windows handle values.
enum class RegRoot : uint32_t {
  ClassesRoot = 0x80000000,
  CurrentUser = 0x80000001,
  LocalMachine = 0x80000002,
  Users = 0x80000003,
  PerformanceData = 0x80000004,
  CurrentConfig = 0x80000005,
  DynData = 0x80000006,
};

enum class RegType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

// A stored value: its type and raw bytes. Texts carry no terminator, DWORD and QWORD are
// little-endian, a MULTI_SZ holds its strings separated by one zero byte each.
struct RegValue {
  RegType type = RegType::None;
  std::string data;

  static RegValue String(std::string_view text, RegType type = RegType::Sz);
  static RegValue Dword(uint32_t value);
  static RegValue Qword(uint64_t value);
  static RegValue Binary(std::string_view bytes);
  static RegValue MultiString(const std::vector<std::string>& strings);

  bool IsText() const { return type == RegType::Sz || type == RegType::ExpandSz; }
  std::optional<uint32_t> AsDword() const;  // only for REG_DWORD
  std::optional<uint64_t> AsQword() const;  // only for REG_QWORD
  std::vector<std::string> AsMultiString() const;

  bool operator==(const RegValue&) const = default;
};

enum class RegStatus {
  Ok,
  NotFound,  // the key or value does not exist
  Failed,    // the root cannot hold keys, the path is malformed, or the database is damaged
};

class Registry {
 public:
  explicit Registry(std::string databaseFile);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The machine's registry at SystemPaths::RegistryFile(), shared by the whole process; it
  // follows MORVANE_ROOT when a test changes it.
  static Registry& Machine();

  bool KeyExists(RegRoot root, std::string_view path);
  RegStatus CreateKey(RegRoot root, std::string_view path);  // with missing parents
  RegStatus DeleteKey(RegRoot root, std::string_view path);  // with subkeys and values

  RegStatus ReadValue(RegRoot root, std::string_view path, std::string_view name, RegValue& out);
  // Creates the key and its missing parents when createKey is set; else the key must exist.
  RegStatus WriteValue(RegRoot root, std::string_view path, std::string_view name,
                       const RegValue& value, bool createKey = true);
  RegStatus DeleteValue(RegRoot root, std::string_view path, std::string_view name);

  // Enumeration in a stable order: names sorted ignoring case, spelled as first created.
  std::vector<std::string> SubKeyNames(RegRoot root, std::string_view path);
  std::vector<std::pair<std::string, RegValue>> Values(RegRoot root, std::string_view path);

  // True when the database file is damaged (it is opened first if no call has opened it yet).
  bool Damaged();

  const std::string& File() const { return file_; }

 private:
  struct Statements;
  class WriteNote;
  bool Open();   // caller holds mutex_
  void Close();  // caller holds mutex_
  // Returns with `lock` (of mutex_) held, in a write transaction when the result is Ok.
  RegStatus BeginWrite(std::unique_lock<std::mutex>& lock);
  // Commits when status is Ok, else rolls back; the status of the whole write.
  RegStatus EndWrite(RegStatus status);
  void MarkDamaged(const char* why);
  sqlite3_stmt* Prepare(sqlite3_stmt*& slot, const char* sql);
  bool EnsureKey(const std::string& fullPath);
  RegStatus Finish(int rc);

  const std::string file_;
  std::mutex mutex_;  // guards everything below; SQLite sees one user at a time
  sqlite3* db_ = nullptr;
  bool damaged_ = false;
  bool damageReported_ = false;
  std::string failure_;  // SQLite's word on the last failed step
  // Since the last write that went through; stands in for the note file of the run folder
  // where that cannot be made.
  bool unwritableReported_ = false;
  std::vector<sqlite3_stmt*> statements_;
};

// Full path of a key below a root, such as "HKEY_LOCAL_MACHINE\SOFTWARE\Classes" for
// (ClassesRoot, ""); empty when the root cannot hold keys or the path has an empty component.
std::string RegFullPath(RegRoot root, std::string_view path);

}  // namespace platform
