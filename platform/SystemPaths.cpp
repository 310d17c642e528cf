/*
 * Builds every machine path by joining a fixed relative part onto Root(). MORVANE_ROOT is read
 * anew on each call, so a change to it takes effect on the next call. DesktopDir uses HOME first,
 * and AppExe and AppDir read /proc, so those three do not follow Root().
 */
#include "platform/SystemPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform::SystemPaths {
namespace {

// Gives an empty string when the variable is unset or empty. Otherwise it adds a trailing slash
// when there is none: "/tmp/m" becomes "/tmp/m/".
std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::string folder = value;
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string Root() {
  std::string root = EnvFolder("MORVANE_ROOT");
  return root.empty() ? "/" : root;
}

std::string DataRoot() {
  return Root() + "var/lib/";
}
std::string RegistryFile() {
  return Root() + "var/lib/talvo/registry.db";
}
std::string SystemEtcDir() {
  return Root() + "etc/";
}
std::string DriversDir() {
  return Root() + "var/lib/talvo/drivers/";
}

std::string ServiceTempDir() {
  return Root() + "var/lib/talvo/tmp/";
}

// Without HOME the folder is ROOT/root/Desktop/. With HOME set, the result is $HOME/Desktop/ and
// lies outside MORVANE_ROOT.
std::string DesktopDir() {
  std::string home = EnvFolder("HOME");
  return (home.empty() ? Root() + "root/" : home) + "Desktop/";
}

std::string ServiceRunDir() {
  return Root() + "run/talvo/";
}
std::string LockDir() {
  return Root() + "run/lock/";
}
std::string EventLogFile() {
  return Root() + "var/log/talvo/eventlog.txt";
}
std::string ResolvConfFile() {
  return Root() + "etc/resolv.conf";
}
std::string PasswdFile() {
  return Root() + "etc/passwd";
}
std::string GroupFile() {
  return Root() + "etc/group";
}
std::string UtmpFile() {
  return Root() + "run/utmp";
}
std::string LogindSessionsDir() {
  return Root() + "run/systemd/sessions/";
}

std::string CaCertificatesConfFile() {
  return Root() + "etc/ca-certificates.conf";
}
std::string CaCertificatesDir() {
  return Root() + "usr/share/ca-certificates/";
}
std::string LocalCaCertificatesDir() {
  return Root() + "usr/local/share/ca-certificates/";
}
std::string EtcCertsDir() {
  return Root() + "etc/ssl/certs/";
}
std::string CaCertificatesHooksDir() {
  return Root() + "etc/ca-certificates/update.d/";
}
std::string ChromiumPoliciesDir() {
  return Root() + "etc/chromium/policies/managed/";
}
std::string FirefoxPoliciesFile() {
  return Root() + "etc/firefox/policies/policies.json";
}
std::string FirefoxRootsModule() {
  return Root() + "usr/lib/firefox-esr/libnssckbi.so";
}

// Gives an empty string when the link cannot be read.
std::string AppExe() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

std::string AppDir() {
  std::string exe = AppExe();
  // With an empty exe, rfind gives npos, npos + 1 wraps to 0 and the result is empty; "/usr/bin/x"
  // gives "/usr/bin/".
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace platform::SystemPaths
