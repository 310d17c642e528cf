#include "platform/DesktopUser.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

constexpr size_t kMaxUserDirsLine = 4096;
constexpr int kMaxUserDirsLines = 200;

std::optional<uint32_t> ParseUid(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX || *text == '-') return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The XDG_DESKTOP_DIR line's folder, empty when the file or the line is missing or malformed.
std::string XdgDesktopDir(const std::string& home) {
  std::ifstream in(home + "/.config/user-dirs.dirs");
  std::string line;
  for (int count = 0; count < kMaxUserDirsLines && std::getline(in, line); ++count) {
    if (line.size() > kMaxUserDirsLine) return {};
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    const size_t close = line.find('"', key.size());
    if (close == std::string::npos) return {};
    const std::string value = line.substr(key.size(), close - key.size());
    if (value.rfind("$HOME/", 0) == 0) return home + value.substr(5);
    if (value.rfind('/', 0) == 0) return value;
    return {};
  }
  return {};
}

}  // namespace

std::optional<Account> DesktopUser() {
  const char* authenticated = std::getenv("PKEXEC_UID");
  if (authenticated == nullptr) return AccountOfUid(getuid());
  // A uid that cannot be read names nobody: root's own folders are never the fallback.
  const std::optional<uint32_t> uid = ParseUid(authenticated);
  return uid ? AccountOfUid(*uid) : std::nullopt;
}

std::string DesktopFolderOf(const Account& account) {
  ActingAs user(account);
  const std::string xdg = XdgDesktopDir(account.home);
  return WithSlash(xdg.empty() ? account.home + "/Desktop" : xdg);
}

ActingAs::ActingAs(const Account& account) : uid_(account.uid), gid_(account.gid) {
  if (geteuid() != 0 || account.uid == 0) return;
  // The groups first: once the uid is the user's, root's rights to change them are gone.
  if (setgroups(0, nullptr) != 0 || setegid(gid_) != 0 || seteuid(uid_) != 0) {
    const int error = errno;
    seteuid(0);
    setegid(0);
    throw std::system_error(error, std::generic_category(),
                            "cannot act as uid " + std::to_string(uid_));
  }
  switched_ = true;
}

ActingAs::~ActingAs() {
  if (!switched_) return;
  // Giving root's ids back cannot fail while the saved uid is root; should it, nothing of root's
  // may go on under the user's ids.
  if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
}

}  // namespace platform
