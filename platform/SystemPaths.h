// Every machine location the programs use. With MORVANE_ROOT set, all of them lie under that
// folder, so a test or a demo runs against a private machine; unset, the real locations apply.
// Folder results end in "/".
#pragma once

#include <string>

namespace platform::SystemPaths {

std::string Root();               // MORVANE_ROOT (ending in "/"), or "/" when unset
std::string DataRoot();           // common application-data folder: ROOT/var/lib/
std::string RegistryFile();       // ROOT/var/lib/talvo/registry.db
std::string SystemEtcDir();       // hosts, QVstate, hosts.ss, hosts.std: ROOT/etc/
std::string DriversDir();         // ROOT/var/lib/talvo/drivers/
// The services' temporary files, where only root may write: ROOT/var/lib/talvo/tmp/. Trusted only
// once MakePrivateFolder accepts it.
std::string ServiceTempDir();
std::string DesktopDir();         // $HOME/Desktop/
std::string ServiceRunDir();      // the service manager's run state: ROOT/run/talvo/
std::string LockDir();            // single-instance locks of the windowed programs: ROOT/run/lock/
std::string EventLogFile();       // ROOT/var/log/talvo/eventlog.txt
std::string ResolvConfFile();     // ROOT/etc/resolv.conf
std::string PasswdFile();         // ROOT/etc/passwd
std::string GroupFile();          // ROOT/etc/group
std::string UtmpFile();           // ROOT/run/utmp
std::string LogindSessionsDir();  // ROOT/run/systemd/sessions/
// The system trust store as update-ca-certificates keeps it.
std::string CaCertificatesConfFile();  // ROOT/etc/ca-certificates.conf
std::string
CaCertificatesDir();  // certificates of the distribution: ROOT/usr/share/ca-certificates/
std::string
LocalCaCertificatesDir();   // added by the machine: ROOT/usr/local/share/ca-certificates/
std::string EtcCertsDir();  // the store programs read: ROOT/etc/ssl/certs/
std::string CaCertificatesHooksDir();  // ROOT/etc/ca-certificates/update.d/
// The browsers' machine-wide policies, which they read from these places only.
std::string ChromiumPoliciesDir();     // managed ones: ROOT/etc/chromium/policies/managed/
std::string FirefoxPoliciesFile();     // ROOT/etc/firefox/policies/policies.json
// firefox-esr's built-in roots, which it loads from its program folder when they are there.
std::string FirefoxRootsModule();      // ROOT/usr/lib/firefox-esr/libnssckbi.so
std::string AppExe();                  // full path of the running program (/proc/self/exe)
std::string AppDir();                  // its folder

}  // namespace platform::SystemPaths
