#include "controlpanel/system/OpenAsDesktopUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool OpenAsDesktopUser(const std::string& Target) {
  const std::optional<platform::Account> user = OrdinaryDesktopUser();
  if (!user) return false;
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
    // The opener runs in a grandchild, so nobody has to wait for it.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user->gid) != 0 ||
        ::setuid(user->uid) != 0 || ::getuid() == 0 || ::geteuid() == 0) {
      ::_exit(126);
    }
    if (::chdir(user->home.c_str()) != 0) (void)::chdir("/");
    ::execvpe(arguments[0], arguments.data(), environment.data());
    ::_exit(127);
  }
  for (char* entry : environment) std::free(entry);
  if (child < 0) {
    WriteDebugLog("Cannot start xdg-open for " + Target);
    return false;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace morvane
