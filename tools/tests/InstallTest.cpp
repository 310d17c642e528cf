// Install, upgrade and uninstall of the whole system as an administrator runs them.
#include <signal.h>
#include <sys/mount.h>

#include "netfilter/linux/LinuxDriver.h"
#include "tools/tests/InstalledMachine.h"

namespace morvane {
namespace {

// The control panel's text, as its marked block after the owner's lines.
constexpr const char* kControlPanelBlock =
    "# BEGIN Morvane: the lines up to END are rewritten by Morvane\r\n"
    "# This is the hosts file of this machine.\r\n#\r\n127.0.0.1       localhost\r\n"
    "216.239.38.120 www.google.com\r\n# END Morvane\r\n";
// What earlier versions of the control panel wrote over the whole hosts file.
constexpr const char* kEarlierControlPanelHosts =
    "# This is the hosts file of this machine.\r\n#\r\n127.0.0.1       localhost\r\n";
// A path under the private machine root. Uninstall with --keep-logs and an upgrade must both leave
// its text as written.
constexpr const char* kActivityLog = "var/lib/Kelderan/Morvane/Logs/Activity/kept.log";

// Installs, adds the control panel's marked block after the owner's hosts lines, and checks that
// the install added at least the listed items. It then checks that uninstall removes every one of
// them and restores the owner's files exactly.
TEST_F(InstallTest, UninstallTakesAwayAllThatTheInstallAdded) {
  InstallRunning();
  // The uninstall must cut out only the block from BEGIN to END and give back kOwnerHosts byte for
  // byte.
  root_.WriteFile("etc/hosts", std::string(kOwnerHosts) + kControlPanelBlock);
  const std::vector<std::string> owned = Owned();
  // The list is printed so that a failing superset check shows what was actually there.
  std::cout << "What the install added:\n";
  for (const std::string& entry : owned) std::cout << "  " << entry << "\n";
  // A plain path is a new file, folder or link; "changed" marks a file the machine had with
  // different content. The nftables and process entries come from Owned's own checks.
  std::vector<std::string> expected = {
      "opt/morvane/Uninstall",
      "opt/morvane/QV11B",
      "opt/morvane/QVHelp",
      "opt/morvane/talvofsv",
      "usr/share/applications/morvane-control-panel.desktop",
      "usr/share/polkit-1/actions/example.kelderan.morvane.controlpanel.policy",
      "usr/local/share/ca-certificates/morvane.crt",
      "changed etc/ssl/certs/ca-certificates.crt",
      "etc/chromium/policies/managed/morvane.json",
      "usr/lib/firefox-esr/libnssckbi.so",
      "changed var/lib/dpkg/diversions",
      "var/lib/talvo/drivers/morvane-browsers.note",
      "changed etc/hosts",
      "var/lib/talvo/hosts.owner",
      "var/lib/talvo/registry.db",
      "var/lib/talvo/drivers/tls",
      "var/lib/talvo/drivers/intercept.rules",
      "var/lib/Kelderan/Morvane/Cfg",
      "nftables table inet morvane",
      "process opt/morvane/talvofsv",
      "process opt/morvane/talvosup",
  };
  // MakeMachine creates run/systemd/system only where systemctl exists, so the unit files are
  // expected only then.
  if (fs::exists(root_.Path() + "run/systemd/system")) {
    expected.push_back("etc/systemd/system/morvane.service");
    expected.push_back("etc/systemd/system/multi-user.target.wants/morvane.service");
    // systemd-analyze verify checks the installed unit; machines without it skip the check.
    if (fs::exists("/usr/bin/systemd-analyze")) {
      ProgramResult verify = platform::testing::RunProgram(
          "/usr/bin/systemd-analyze",
          {"verify", root_.Path() + "etc/systemd/system/morvane.service"});
      EXPECT_EQ(verify.exitCode, 0) << verify.output << verify.errors;
    }
  }
  // A superset check: the install may add more than this list, but nothing on it may be missing.
  EXPECT_THAT(owned, IsSupersetOf(expected));

  ProgramResult uninstall = Uninstall();
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_THAT(uninstall.output, HasSubstr("Morvane is no longer on this machine."));
  // Empty means no added or changed file, no removed file, no table and no process from the
  // program folder remains.
  EXPECT_THAT(Owned(), IsEmpty())
      << "the owner's hosts lines, trust store and browser policies are back";
  EXPECT_EQ(ReadFile(root_.Path() + "etc/hosts"), kOwnerHosts);
  // The administrator's Firefox policies must come back with their exact text.
  EXPECT_EQ(ReadFile(root_.Path() + "etc/firefox/policies/policies.json"),
            kAdministratorsFirefoxPolicies);
}

// Without --yes, the uninstall refuses and changes nothing. With --keep-logs, it leaves only the
// data and log trees, keeps their contents, and still restores hosts files the control panel once
// wrote whole.
TEST_F(InstallTest, UninstallAsksFirstAndKeepsTheLogsWhenAsked) {
  InstallRunning();
  // An empty argument list replaces the default {"--yes"}.
  ProgramResult unconfirmed = Uninstall({});
  EXPECT_EQ(unconfirmed.exitCode, 1);
  EXPECT_THAT(unconfirmed.errors, HasSubstr("run it with --yes"));
  // The filter service still running shows that the refused uninstall stopped nothing.
  EXPECT_EQ(Service("talvofsv").Query(), kQueryRunning);

  root_.WriteFile(kActivityLog, "a day of activity\n");
  // A hosts file with no BEGIN/END markers, in the form the control panel once wrote; the
  // uninstall must still give back kOwnerHosts.
  root_.WriteFile("etc/hosts", kEarlierControlPanelHosts);
  ProgramResult uninstall = Uninstall({"--yes", "--keep-logs"});
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_EQ(ReadFile(root_.Path() + "etc/hosts"), kOwnerHosts);
  // Every item left over must lie under one of the two kept trees.
  for (const std::string& entry : Owned()) {
    EXPECT_TRUE(entry.starts_with("var/lib/Kelderan") || entry.starts_with("var/log/talvo"))
        << entry;
  }
  EXPECT_EQ(ReadFile(root_.Path() + kActivityLog), "a day of activity\n");
}

// Checks two failed upgrades and then a good one. A build missing programs changes nothing. A
// build whose filter fails puts back the old programs. A full build restarts every service and
// keeps the administrator's settings, lists, password, logs and root.
TEST_F(InstallTest, AnUpgradeKeepsWhatTheAdministratorSetAndRestartsTheServices) {
  InstallRunning();
  // 168 characters of '1'. This is the default read back at the end, so a setting lost in the
  // upgrade would show up as this text instead of changedWeek.
  const std::string week(168, '1');
  const std::string changedWeek = std::string(84, '0') + std::string(84, '1');
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "MSTTM", Variant(changedWeek));
  const std::string list = EncodeDataBytes("kept.example\r\n");
  // The user's block list, stored in the encoded form the system's data files use.
  root_.WriteFile("var/lib/Kelderan/Morvane/User/QVBlock.dat", list);
  SetPassword("Kept Secret");
  root_.WriteFile(kActivityLog, "a day of activity\n");
  const Tree rootCertificate = TreeOf(root_.Path() + "var/lib/talvo/drivers/tls/");
  // A non-empty tree makes the equality check after the upgrade meaningful.
  ASSERT_FALSE(rootCertificate.empty());
  std::map<std::string, pid_t> before;
  // The process IDs from before prove that a failed install restarts nothing and a good one
  // restarts every service.
  for (const char* program : kPrograms) before[program] = Service(program).ServicePid();

  // A build that misses a program changes nothing: the old programs run on.
  const std::string partial = root_.Path() + "partial/";
  fs::create_directories(partial);
  // Only talvosup is in this build, so the install must refuse before touching the program folder.
  fs::copy_file(platform::testing::ProgramPath("talvosup"), partial + "talvosup");
  const Tree installed = TreeOf(appDir_);
  // Install points MORVANE_BIN_DIR at the given folder instead of this build's programs.
  ProgramResult failed = Install(partial);
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_THAT(failed.errors, HasSubstr("nothing was changed"));
  EXPECT_EQ(TreeOf(appDir_), installed);
  for (const char* program : kPrograms) EXPECT_EQ(Service(program).ServicePid(), before[program]);

  // A build whose filter service does not start: the old programs are put back and started.
  for (const char* program : {"talvolsv", "talvousv", "QV11B", "QVHelp"}) {
    fs::copy_file(platform::testing::ProgramPath(program), partial + program);
  }
  // /bin/false exits with a failure at once, so the new filter service cannot start.
  fs::copy_file("/bin/false", partial + "talvofsv");
  ProgramResult broken = Install(partial);
  EXPECT_NE(broken.exitCode, 0);
  EXPECT_THAT(broken.errors, HasSubstr("the programs that ran before are put back"));
  EXPECT_EQ(TreeOf(appDir_), installed);
  for (const char* program : kPrograms) EXPECT_EQ(Service(program).Query(), kQueryRunning);
  // The rollback started the services again, so their IDs are read afresh for the restart check
  // below.
  for (const char* program : kPrograms) before[program] = Service(program).ServicePid();

  ProgramResult upgrade = Install();
  ASSERT_EQ(upgrade.exitCode, 0) << upgrade.output << upgrade.errors;
  EXPECT_THAT(upgrade.output, HasSubstr("upgrading it"));
  EXPECT_THAT(upgrade.output, HasSubstr("Upgraded: the settings, lists, logs, password and root"));
  for (const char* program : kPrograms) {
    EXPECT_EQ(Service(program).Query(), kQueryRunning) << program;
    // A different ID means the upgrade really restarted that service.
    EXPECT_NE(Service(program).ServicePid(), before[program]) << program << " was restarted";
  }
  // The default week is returned only if the value is gone, so equality with changedWeek shows the
  // setting survived.
  EXPECT_EQ(
      ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "MSTTM", Variant(week)).AsString(),
      changedWeek);
  EXPECT_EQ(ReadFile(root_.Path() + "var/lib/Kelderan/Morvane/User/QVBlock.dat"), list);
  EXPECT_TRUE(CheckPassword("kept secret"));
  EXPECT_EQ(ReadFile(root_.Path() + kActivityLog), "a day of activity\n");
  EXPECT_EQ(TreeOf(root_.Path() + "var/lib/talvo/drivers/tls/"), rootCertificate);
  // After a good upgrade, no saved copy of the previous programs is left beside the program
  // folder.
  EXPECT_FALSE(fs::exists(root_.Path() + "opt/morvane.old"));
  EXPECT_TRUE(nftables_->TableExists());
}

// A system trust store that cannot be updated at the filter's start: the install says so, the
// browsers trust the root all the same, and the store takes it once it can.
TEST_F(InstallTest, AStoreThatFailsIsToldAndTriedAgainWhileTheBrowsersTrustTheRoot) {
  const std::string certs = root_.Path() + "etc/ssl/certs";
  // Binding the folder onto itself lets it be remounted read-only on its own, which makes the
  // trust store update fail.
  ASSERT_EQ(::mount(certs.c_str(), certs.c_str(), nullptr, MS_BIND, nullptr), 0);
  // The deleter detaches the mount at scope end, even when an ASSERT returns early. certs is
  // declared first, so the pointer stays valid until then.
  const std::unique_ptr<const char, void (*)(const char*)> mounted(
      certs.c_str(), [](const char* folder) { ::umount2(folder, MNT_DETACH); });
  ASSERT_EQ(::mount(nullptr, certs.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

  ProgramResult install = Install();
  ASSERT_EQ(install.exitCode, 0) << install.output << install.errors;
  // The warning goes to the error output, but the install still succeeds.
  EXPECT_THAT(install.errors, HasSubstr("Warning: the root could not be put in the trust store"));
  EXPECT_THAT(ReadFile(platform::SystemPaths::EventLogFile()),
              HasSubstr("TALVOFSV: Packet filter: the root could not be put in the trust store"));
  EXPECT_TRUE(fs::exists(netfilter::ChromiumPolicyFile("morvane")));
  EXPECT_TRUE(fs::is_symlink(platform::SystemPaths::FirefoxRootsModule()));

  // Making the store writable again, so the filter's retry can succeed.
  ASSERT_EQ(::umount2(certs.c_str(), 0), 0);
  // Reads the installed root and writes it back as PEM, in the form it takes in the store's
  // bundle.
  const std::string root = netfilter::tls::CertificatePem(
      netfilter::tls::CertificateFromPem(
          ReadFile(netfilter::tls::RootCertificateFile(netfilter::LinuxDriver::TlsFolder())))
          .get());
  // Waits up to 90 seconds for the filter to log that its retry put the root in the store.
  EXPECT_TRUE(platform::testing::WaitUntil(
      [] {
        return ReadFile(platform::SystemPaths::EventLogFile())
                   .find("the root is in the trust store now") != std::string::npos;
      },
      90s))
      << "the store took the root when it could";
  EXPECT_THAT(ReadFile(certs + "/ca-certificates.crt"), HasSubstr(root));

  ProgramResult uninstall = Uninstall();
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_THAT(Owned(), IsEmpty());
}

// The states an uninstall starts from.
// (From a running system: UninstallTakesAwayAllThatTheInstallAdded.)
enum class State { Stopped, FilterKilled, StoreDamaged, HalfInstalled };

// Runs LeavesNothing once for each State, on the same installed machine as InstallTest.
class UninstallFromTest : public InstallTest, public ::testing::WithParamInterface<State> {};

// Installs, brings the system into the given state, and checks that the uninstall still succeeds
// and leaves nothing behind.
TEST_P(UninstallFromTest, LeavesNothing) {
  InstallRunning();
  switch (GetParam()) {
    case State::Stopped:
      for (const char* program : kPrograms) {
        EXPECT_EQ(Service(program).Run({"/stop"}).exitCode, 0);
        EXPECT_EQ(Service(program).Query(), kQueryStopped);
      }
      // Stopping the services takes away the filter's nftables table.
      EXPECT_FALSE(nftables_->TableExists());
      break;
    case State::FilterKilled:
      // SIGKILL ends the filter without any cleanup, so its nftables table and rules remain for
      // the uninstall to remove.
      ASSERT_EQ(::kill(Service("talvofsv").ServicePid(), SIGKILL), 0);
      break;
    case State::StoreDamaged: {
      const std::string registry = platform::SystemPaths::RegistryFile();
      // The -wal and -shm companions are removed first, so nothing they hold sits beside the
      // overwritten file.
      for (const char* companion : {"-wal", "-shm"}) fs::remove(registry + companion);
      // RegistryFile is an absolute path under the root; WriteFile takes a root-relative one, so
      // the root's prefix is cut off.
      root_.WriteFile(registry.substr(root_.Path().size()), std::string(8192, 'x'));
      break;
    }
    case State::HalfInstalled:
      // As an install cut off before the update service and the control panel were in place.
      EXPECT_EQ(Service("talvousv").Run({"/stop", "/uninstall"}).exitCode, 0);
      fs::remove(appDir_ + "talvousv");
      fs::remove(appDir_ + "QV11B");
      fs::remove(root_.Path() + "usr/share/applications/morvane-control-panel.desktop");
      break;
  }
  ProgramResult uninstall = Uninstall();
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_THAT(Owned(), IsEmpty());
}

// The names are indexed by the enum's value, so their order must match the declaration of State.
std::string StateName(State state) {
  constexpr const char* kNames[] = {"Stopped", "FilterKilled", "StoreDamaged", "HalfInstalled"};
  return kNames[static_cast<int>(state)];
}
// Lets gtest print a State by its name in failure messages.
void PrintTo(State state, std::ostream* out) {
  *out << StateName(state);
}

// The name generator gives test names such as States/UninstallFromTest.LeavesNothing/Stopped.
INSTANTIATE_TEST_SUITE_P(States, UninstallFromTest,
                         ::testing::Values(State::Stopped, State::FilterKilled, State::StoreDamaged,
                                           State::HalfInstalled),
                         [](const auto& instance) { return StateName(instance.param); });

}  // namespace
}  // namespace morvane
