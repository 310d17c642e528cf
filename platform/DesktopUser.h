// The person behind a program that runs as root: the desktop user who authenticated to start it
// (pkexec names them in PKEXEC_UID), their desktop folder, and acting with their rights for
// what is written into their folders, so that no file there is root's and no link they place
// leads a write of root's elsewhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Accounts.h"

namespace platform {

// The account named by PKEXEC_UID; without it, the account the program runs as. Nothing when
// PKEXEC_UID is no uid or the passwd file has no entry for the uid.
std::optional<Account> DesktopUser();

// The account's desktop folder ending in "/": XDG_DESKTOP_DIR of their user-dirs.dirs (a path
// from "$HOME/" or an absolute one), else their home's "Desktop". Read with their rights.
std::string DesktopFolderOf(const Account& account);

// The start of a file in the account's folders, at most `limit` bytes, read with the account's
// rights and only when it is a regular file: nothing when it is missing, unreadable, or a FIFO,
// socket or device that would stall or never end the read. A link is followed with the
// account's rights, so it reaches nothing the account could not read itself.
std::optional<std::string> ReadUserFile(const Account& account, const std::string& path,
                                        size_t limit);

// Takes the account's uid and gid as the effective ids for its lifetime, when the program runs
// as root and the account is another; otherwise changes nothing. Throws std::system_error when
// the ids cannot be taken or given back.
class ActingAs {
 public:
  explicit ActingAs(const Account& account);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

 private:
  bool switched_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace platform
