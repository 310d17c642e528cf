// Local accounts read from the passwd and group files, the administrators among them, the
// names of process owners, and the user at the machine's console or display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemResult.h"

namespace platform {

struct Account {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string fullName;  // first field of the comment
  std::string home;
};

struct Group {
  std::string name;
  uint32_t gid = 0;
  std::vector<std::string> members;
};

// Every well-formed entry of a passwd or group file, in file order; other lines are skipped.
std::vector<Account> ParsePasswd(std::string_view text);
std::vector<Group> ParseGroup(std::string_view text);

// root and the ordinary users (uid from 1000, without nobody), in file order.
std::vector<Account> LocalAccounts();
// root and the members of the groups sudo, wheel and admin, listed or by primary group.
std::vector<std::string> AdministratorNames();
bool IsAdministrator(std::string_view name);

// The passwd entry of a uid, if there is one.
std::optional<Account> AccountOfUid(uint32_t uid);
// The account name of a uid; the uid in decimal when no passwd entry has it.
std::string AccountName(uint32_t uid);
// The same as a process owner is named: "SYSTEM" for uid 0.
std::string ProcessOwnerName(uint32_t uid);

// A login session as logind or utmp records it.
struct SessionRecord {
  std::string user;
  bool active = false;
  bool remote = false;
  std::string sessionClass;  // logind CLASS, empty when unknown
  std::string seat;
  std::string tty;        // such as "tty2" or "pts/0"
  std::string display;    // such as ":0"
  int64_t loginTime = 0;  // microseconds since 1970 (utmp only)
};

// A logind session file (key=value lines); the user is looked up by UID when USER is absent.
SessionRecord ParseLogindSession(std::string_view text);
// The USER_PROCESS records of a utmp file; a truncated last record is ignored.
std::vector<SessionRecord> ParseUtmpLogins(std::string_view data);

// The user of the active seat: logind's when it runs, else the newest utmp login on a console
// or display. Written "HOST\name" with the machine name (MachineName). Fails with ENOENT when
// nobody is logged on there.
SystemResult<std::string> InteractiveUser();

}  // namespace platform
