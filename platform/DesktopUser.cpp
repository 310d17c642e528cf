#include "platform/DesktopUser.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/FileDescriptor.h"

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
std::string XdgDesktopDir(const Account& account) {
  const std::string& home = account.home;
  const std::optional<std::string> text = ReadUserFile(account, home + "/.config/user-dirs.dirs",
                                                       kMaxUserDirsLines * (kMaxUserDirsLine + 1));
  if (!text) return {};
  size_t at = 0;
  for (int count = 0; count < kMaxUserDirsLines && at < text->size(); ++count) {
    const size_t end = std::min(text->find('\n', at), text->size());
    const std::string line = text->substr(at, end - at);
    at = end + 1;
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
  const std::string xdg = XdgDesktopDir(account);
  return WithSlash(xdg.empty() ? account.home + "/Desktop" : xdg);
}

std::optional<std::string> ReadUserFile(const Account& account, const std::string& path,
                                        size_t limit) {
  ActingAs user(account);
  // O_NONBLOCK: a FIFO in the file's place must not stall the open; fstat then refuses it.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text(std::min(static_cast<size_t>(info.st_size), limit), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shrunk since fstat
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return text;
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
