#include "platform/Accounts.h"

#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/NetworkInfo.h"
#include "platform/SystemPaths.h"

namespace platform {
namespace {

constexpr uint32_t kFirstOrdinaryUid = 1000;
constexpr uint32_t kNobodyUid = 65534;
constexpr const char* kAdministratorGroups[] = {"sudo", "wheel", "admin"};
// Session files are a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxSessionFileSize = 64 * 1024;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines = Split(text, '\n');
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

std::optional<uint32_t> ParseId(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// Fixed-size, possibly unterminated text fields of utmp records.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A session that stands for a person at this machine's seat, console or display.
bool IsSeatSession(const SessionRecord& session) {
  if (session.user.empty() || !session.active || session.remote) return false;
  if (!session.sessionClass.empty() && session.sessionClass != "user") return false;
  return !session.seat.empty() || !session.tty.empty() || !session.display.empty();
}

bool IsConsoleOrDisplayLogin(const SessionRecord& login) {
  return StartsWith(login.tty, "tty") || StartsWith(login.display, ":");
}

std::optional<std::string> LogindSeatUser(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && entry.file_size(ignored) <= kMaxSessionFileSize) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::optional<std::string> consoleUser;
  for (const std::filesystem::path& file : files) {
    SessionRecord session = ParseLogindSession(ReadWholeFile(file));
    if (!IsSeatSession(session)) continue;
    if (!session.seat.empty()) return session.user;
    if (!consoleUser) consoleUser = session.user;
  }
  return consoleUser;
}

std::optional<std::string> NewestUtmpLogin(const std::string& file) {
  std::optional<SessionRecord> newest;
  for (const SessionRecord& login : ParseUtmpLogins(ReadWholeFile(file))) {
    if (!IsConsoleOrDisplayLogin(login)) continue;
    if (!newest || login.loginTime >= newest->loginTime) newest = login;
  }
  if (!newest) return {};
  return newest->user;
}

}  // namespace

std::vector<Account> ParsePasswd(std::string_view text) {
  std::vector<Account> accounts;
  for (std::string_view line : Lines(text)) {
    std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 7 || fields[0].empty() || fields[0][0] == '+' || fields[0][0] == '-' ||
        fields[0][0] == '#') {
      continue;
    }
    std::optional<uint32_t> uid = ParseId(fields[2]);
    std::optional<uint32_t> gid = ParseId(fields[3]);
    if (!uid || !gid) continue;
    Account account;
    account.name = fields[0];
    account.uid = *uid;
    account.gid = *gid;
    account.fullName = fields[4].substr(0, fields[4].find(','));
    account.home = fields[5];
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::vector<Group> ParseGroup(std::string_view text) {
  std::vector<Group> groups;
  for (std::string_view line : Lines(text)) {
    std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 4 || fields[0].empty() || fields[0][0] == '+' || fields[0][0] == '-' ||
        fields[0][0] == '#') {
      continue;
    }
    std::optional<uint32_t> gid = ParseId(fields[2]);
    if (!gid) continue;
    Group group;
    group.name = fields[0];
    group.gid = *gid;
    for (std::string_view member : Split(fields[3], ',')) {
      if (!member.empty()) group.members.emplace_back(member);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<Account> LocalAccounts() {
  std::vector<Account> local;
  for (Account& account : ParsePasswd(ReadWholeFile(SystemPaths::PasswdFile()))) {
    if (account.uid == 0 || (account.uid >= kFirstOrdinaryUid && account.uid != kNobodyUid)) {
      local.push_back(std::move(account));
    }
  }
  return local;
}

std::vector<std::string> AdministratorNames() {
  std::vector<std::string> names{"root"};
  auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  std::vector<Account> accounts = ParsePasswd(ReadWholeFile(SystemPaths::PasswdFile()));
  for (const Group& group : ParseGroup(ReadWholeFile(SystemPaths::GroupFile()))) {
    if (std::find(std::begin(kAdministratorGroups), std::end(kAdministratorGroups), group.name) ==
        std::end(kAdministratorGroups)) {
      continue;
    }
    for (const std::string& member : group.members) add(member);
    for (const Account& account : accounts) {
      if (account.gid == group.gid) add(account.name);
    }
  }
  return names;
}

bool IsAdministrator(std::string_view name) {
  std::vector<std::string> names = AdministratorNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<Account> AccountOfUid(uint32_t uid) {
  for (Account& account : ParsePasswd(ReadWholeFile(SystemPaths::PasswdFile()))) {
    if (account.uid == uid) return std::move(account);
  }
  return std::nullopt;
}

std::string AccountName(uint32_t uid) {
  std::optional<Account> account = AccountOfUid(uid);
  return account ? account->name : std::to_string(uid);
}

std::string ProcessOwnerName(uint32_t uid) {
  return uid == 0 ? "SYSTEM" : AccountName(uid);
}

SessionRecord ParseLogindSession(std::string_view text) {
  SessionRecord session;
  std::string state;
  std::string uid;
  for (std::string_view line : Lines(text)) {
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string value(line.substr(equals + 1));
    if (key == "USER") {
      session.user = value;
    } else if (key == "UID") {
      uid = value;
    } else if (key == "ACTIVE") {
      session.active = value == "1";
    } else if (key == "STATE") {
      state = value;
    } else if (key == "REMOTE") {
      session.remote = value == "1";
    } else if (key == "CLASS") {
      session.sessionClass = value;
    } else if (key == "SEAT") {
      session.seat = value;
    } else if (key == "TTY") {
      session.tty = value;
    } else if (key == "DISPLAY") {
      session.display = value;
    }
  }
  session.active = session.active && state == "active";
  if (session.user.empty()) {
    if (std::optional<uint32_t> id = ParseId(uid)) {
      if (std::optional<Account> account = AccountOfUid(*id)) session.user = account->name;
    }
  }
  return session;
}

std::vector<SessionRecord> ParseUtmpLogins(std::string_view data) {
  std::vector<SessionRecord> logins;
  for (size_t offset = 0; offset + sizeof(utmp) <= data.size(); offset += sizeof(utmp)) {
    utmp record;
    std::memcpy(&record, data.data() + offset, sizeof record);
    if (record.ut_type != USER_PROCESS) continue;
    SessionRecord login;
    login.user = FieldText(record.ut_user);
    if (login.user.empty()) continue;
    login.active = true;
    login.tty = FieldText(record.ut_line);
    std::string host = FieldText(record.ut_host);
    if (StartsWith(login.tty, ":")) {
      login.display = login.tty;
    } else if (StartsWith(host, ":")) {
      login.display = host;
    }
    login.loginTime = static_cast<int64_t>(record.ut_tv.tv_sec) * 1000000 + record.ut_tv.tv_usec;
    logins.push_back(std::move(login));
  }
  return logins;
}

SystemResult<std::string> InteractiveUser() {
  using Result = SystemResult<std::string>;
  std::string sessions = SystemPaths::LogindSessionsDir();
  std::error_code error;
  std::optional<std::string> user = std::filesystem::is_directory(sessions, error)
                                        ? LogindSeatUser(sessions)
                                        : NewestUtmpLogin(SystemPaths::UtmpFile());
  if (!user) return Result::Failure(ENOENT, "No user is logged on at the console");
  return Result::Success(MachineName() + "\\" + *user);
}

}  // namespace platform
