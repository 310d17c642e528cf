#include "controlpanel/system/OpenAsDesktopUser.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/LoggerUDP.h"

namespace morvane {

std::optional<platform::Account> OrdinaryDesktopUser() {
  std::optional<platform::Account> user = platform::DesktopUser();
  if (user && user->uid == 0) return std::nullopt;
  return user;
}

void OpenAsDesktopUser(const std::string& Target, QObject* Context,
                       std::function<void(bool Opened)> Ended) {
  const std::optional<platform::Account> user = OrdinaryDesktopUser();
  int result[2];
  if (!user || ::pipe2(result, O_CLOEXEC) != 0) {
    Ended(false);
    return;
  }
  const std::string home = "HOME=" + user->home, name = "USER=" + user->name,
                    logname = "LOGNAME=" + user->name,
                    runtime = "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user->uid);
  // Prepared before the fork: the child only calls what is safe there.
  std::vector<char*> environment;
  for (const char* kept : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "PATH", "LANG"}) {
    if (const char* value = std::getenv(kept)) {
      environment.push_back(strdup((std::string(kept) + "=" + value).c_str()));
    }
  }
  for (const std::string* set : {&home, &name, &logname, &runtime}) {
    environment.push_back(strdup(set->c_str()));
  }
  environment.push_back(nullptr);
  int groupCount = 64;
  std::vector<gid_t> groups(groupCount);
  if (::getgrouplist(user->name.c_str(), user->gid, groups.data(), &groupCount) < 0) {
    groups.resize(groupCount);
    ::getgrouplist(user->name.c_str(), user->gid, groups.data(), &groupCount);
  }
  groups.resize(groupCount);
  std::vector<char*> arguments = {const_cast<char*>("xdg-open"),
                                  const_cast<char*>(Target.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    // A grandchild waits for the opener and writes one byte, 1 when it ended well, into the
    // pipe, so that nobody here has to wait: a browser may run in the opener until it closes.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    // Nothing of the control panel's may outlive it here: its single-instance lock above all,
    // which would keep every later start from opening while the page stays open.
    ::close_range(3, result[1] - 1, 0);
    ::close_range(result[1] + 1, ~0U, 0);
    const pid_t opener = ::fork();
    if (opener == 0) {
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user->gid) != 0 ||
          ::setuid(user->uid) != 0 || ::getuid() == 0 || ::geteuid() == 0) {
        ::_exit(126);
      }
      if (::chdir(user->home.c_str()) != 0) (void)::chdir("/");
      ::execvpe(arguments[0], arguments.data(), environment.data());
      ::_exit(127);
    }
    int status = 0;
    pid_t waited = -1;
    if (opener > 0) {
      do waited = ::waitpid(opener, &status, 0);
      while (waited < 0 && errno == EINTR);
    }
    const char opened = waited == opener && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (::write(result[1], &opened, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  for (char* entry : environment) std::free(entry);
  ::close(result[1]);
  if (child < 0) {
    ::close(result[0]);
    WriteDebugLog("Cannot start xdg-open for " + Target);
    Ended(false);
    return;
  }
  ::waitpid(child, nullptr, 0);
  auto* notifier = new QSocketNotifier(result[0], QSocketNotifier::Read, Context);
  QObject::connect(notifier, &QObject::destroyed, [fd = result[0]] { ::close(fd); });
  QObject::connect(notifier, &QSocketNotifier::activated, Context,
                   [notifier, Ended = std::move(Ended), Target] {
                     notifier->setEnabled(false);
                     char opened = 0;
                     const bool ended = ::read(notifier->socket(), &opened, 1) == 1 && opened;
                     notifier->deleteLater();
                     if (!ended) WriteDebugLog("xdg-open did not open " + Target);
                     Ended(ended);
                   });
}

}  // namespace morvane
