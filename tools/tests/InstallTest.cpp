// Install, upgrade and uninstall of the whole system as an administrator runs them: the scripts
// of tools/ with the programs of this build, on a private machine root (MORVANE_ROOT) in a
// network of the test's own, so that the filter's table and the services' ports are its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CompressStuff.h"
#include "foundation/PasswordStore.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "netfilter/linux/NftTable.h"
#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/RootCertificate.h"
#include "netfilter/tls/TrustStore.h"
#include "platform/SystemPaths.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::kQueryRunning;
using platform::testing::kQueryStopped;
using platform::testing::ProgramResult;
using platform::testing::ReadFile;
using platform::testing::ServiceProgram;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

constexpr const char* kOwnerHosts = "127.0.0.1\tlocalhost\n192.168.7.20\tprinter.home\n";
// The control panel's text, as its marked block after the owner's lines.
constexpr const char* kControlPanelBlock =
    "# BEGIN Morvane: the lines up to END are rewritten by Morvane\r\n"
    "# This is the hosts file of this machine.\r\n#\r\n127.0.0.1       localhost\r\n"
    "216.239.38.120 www.google.com\r\n# END Morvane\r\n";
// What earlier versions of the control panel wrote over the whole hosts file.
constexpr const char* kEarlierControlPanelHosts =
    "# This is the hosts file of this machine.\r\n#\r\n127.0.0.1       localhost\r\n";
constexpr const char* kPrograms[] = {"talvolsv", "talvofsv", "talvousv"};
constexpr const char* kActivityLog = "var/lib/Kelderan/Morvane/Logs/Activity/kept.log";

// Every file, folder and link under the root: a file by its content's size and hash, a link by
// its target.
using Tree = std::map<std::string, std::string>;

Tree TreeOf(const std::string& root) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().string().substr(root.size());
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "folder";
    } else {
      const std::string content = ReadFile(entry.path().string());
      tree[name] = std::to_string(content.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>{}(content));
    }
  }
  return tree;
}

std::string ServiceName(const std::string& program) {
  std::string name = program;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
    std::string error;
    ASSERT_TRUE(platform::testing::EnterPrivateNetwork({}, error)) << error;
    nftables_ = netfilter::Nftables::Open(error);
    ASSERT_TRUE(nftables_) << error;
    MakeMachine();
    ASSERT_FALSE(HasFatalFailure());
    machine_ = TreeOf(root_.Path());
    // The filter's start waits for the network a second at most.
    StartSettingsKey();
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "NetWaitTime", Variant(int32_t{1}));
  }

  // A machine's own files before Morvane: the folders a Debian system has, a hosts file with
  // a line of its owner, a trust store with one authority of its own, and systemd where the
  // system can enable a unit (systemctl).
  void MakeMachine() {
    for (const char* folder : {"opt", "run/lock", "var/lib", "var/log", "usr/share/applications",
                               "usr/share/polkit-1/actions", "usr/local/share/ca-certificates",
                               "etc/ssl/certs", "etc/ca-certificates/update.d"}) {
      fs::create_directories(root_.Path() + folder);
    }
    if (fs::exists("/usr/bin/systemctl") || fs::exists("/bin/systemctl")) {
      fs::create_directories(root_.Path() + "etc/systemd/system");
      fs::create_directories(root_.Path() + "run/systemd/system");
    }
    root_.WriteFile("etc/hosts", kOwnerHosts);
    netfilter::tls::RootAuthority other;
    std::string error;
    ASSERT_TRUE(
        netfilter::tls::LoadOrMakeRoot(root_.Path() + "srv/other-ca", "Other", other, error))
        << error;
    root_.WriteFile("usr/share/ca-certificates/test/other.crt",
                    netfilter::tls::CertificatePem(other.certificate.get()));
    root_.WriteFile("etc/ca-certificates.conf", "test/other.crt\n");
    ProgramResult store = platform::testing::RunProgram(
        "/usr/sbin/update-ca-certificates",
        {"--certsconf", root_.Path() + "etc/ca-certificates.conf", "--certsdir",
         root_.Path() + "usr/share/ca-certificates", "--localcertsdir",
         root_.Path() + "usr/local/share/ca-certificates", "--etccertsdir",
         root_.Path() + "etc/ssl/certs", "--hooksdir",
         root_.Path() + "etc/ca-certificates/update.d"});
    ASSERT_EQ(store.exitCode, 0) << store.output << store.errors;
  }

  static ProgramResult Install(const std::string& programs = platform::testing::ProgramPath("")) {
    return platform::testing::RunProgram(std::string(MORVANE_SOURCE_DIR) + "tools/install-system",
                                         {}, {{"MORVANE_BIN_DIR", programs}}, 300s);
  }
  ProgramResult Uninstall(std::vector<std::string> args = {"--yes"}) const {
    return platform::testing::RunProgram(appDir_ + "Uninstall", args, {}, 120s);
  }

  // Installs, and waits until the filter has put the install's root in the trust store.
  void InstallRunning() {
    ProgramResult install = Install();
    ASSERT_EQ(install.exitCode, 0) << install.output << install.errors;
    for (const char* program : kPrograms) EXPECT_EQ(Service(program).Query(), kQueryRunning);
    EXPECT_TRUE(platform::testing::WaitUntil(
        [] { return fs::exists(netfilter::TrustStoreCopy("morvane")); }, 60s));
  }

  ServiceProgram Service(const std::string& program) const {
    return ServiceProgram(appDir_ + program, ServiceName(program));
  }

  // What the system has on the machine: each file, folder and link the machine did not have,
  // had otherwise or no longer has, the filter's nftables table, and each process of the program
  // folder (the services and their supervisors; their registrations live in the settings store's
  // file).
  std::vector<std::string> Owned() const {
    std::vector<std::string> owned;
    for (const auto& [name, content] : TreeOf(root_.Path())) {
      const auto before = machine_.find(name);
      if (before == machine_.end()) {
        owned.push_back(name);
      } else if (before->second != content) {
        owned.push_back("changed " + name);
      }
    }
    for (const auto& [name, content] : machine_) {
      if (!fs::exists(fs::symlink_status(root_.Path() + name))) owned.push_back("removed " + name);
    }
    if (nftables_->TableExists()) owned.push_back("nftables table inet morvane");
    for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
      std::error_code gone;
      const std::string program = fs::read_symlink(process.path() / "exe", gone).string();
      if (!gone && program.starts_with(appDir_)) {
        owned.push_back("process " + program.substr(root_.Path().size()));
      }
    }
    return owned;
  }

  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  const std::string appDir_ = root_.Path() + "opt/morvane/";
  std::unique_ptr<netfilter::Nftables> nftables_;
  Tree machine_;
};

TEST_F(InstallTest, UninstallTakesAwayAllThatTheInstallAdded) {
  InstallRunning();
  root_.WriteFile("etc/hosts", std::string(kOwnerHosts) + kControlPanelBlock);
  const std::vector<std::string> owned = Owned();
  std::cout << "What the install added:\n";
  for (const std::string& entry : owned) std::cout << "  " << entry << "\n";
  std::vector<std::string> expected = {
      "opt/morvane/Uninstall",
      "opt/morvane/QV11B",
      "opt/morvane/QVHelp",
      "opt/morvane/talvofsv",
      "usr/share/applications/morvane-control-panel.desktop",
      "usr/share/polkit-1/actions/example.kelderan.morvane.controlpanel.policy",
      "usr/local/share/ca-certificates/morvane.crt",
      "changed etc/ssl/certs/ca-certificates.crt",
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
  if (fs::exists(root_.Path() + "run/systemd/system")) {
    expected.push_back("etc/systemd/system/morvane.service");
    expected.push_back("etc/systemd/system/multi-user.target.wants/morvane.service");
    if (fs::exists("/usr/bin/systemd-analyze")) {
      ProgramResult verify = platform::testing::RunProgram(
          "/usr/bin/systemd-analyze",
          {"verify", root_.Path() + "etc/systemd/system/morvane.service"});
      EXPECT_EQ(verify.exitCode, 0) << verify.output << verify.errors;
    }
  }
  EXPECT_THAT(owned, IsSupersetOf(expected));

  ProgramResult uninstall = Uninstall();
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_THAT(uninstall.output, HasSubstr("Morvane is no longer on this machine."));
  EXPECT_THAT(Owned(), IsEmpty()) << "the owner's hosts lines and trust store are back";
  EXPECT_EQ(ReadFile(root_.Path() + "etc/hosts"), kOwnerHosts);
}

TEST_F(InstallTest, UninstallAsksFirstAndKeepsTheLogsWhenAsked) {
  InstallRunning();
  ProgramResult unconfirmed = Uninstall({});
  EXPECT_EQ(unconfirmed.exitCode, 1);
  EXPECT_THAT(unconfirmed.errors, HasSubstr("run it with --yes"));
  EXPECT_EQ(Service("talvofsv").Query(), kQueryRunning);

  root_.WriteFile(kActivityLog, "a day of activity\n");
  root_.WriteFile("etc/hosts", kEarlierControlPanelHosts);
  ProgramResult uninstall = Uninstall({"--yes", "--keep-logs"});
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_EQ(ReadFile(root_.Path() + "etc/hosts"), kOwnerHosts);
  for (const std::string& entry : Owned()) {
    EXPECT_TRUE(entry.starts_with("var/lib/Kelderan") || entry.starts_with("var/log/talvo"))
        << entry;
  }
  EXPECT_EQ(ReadFile(root_.Path() + kActivityLog), "a day of activity\n");
}

TEST_F(InstallTest, AnUpgradeKeepsWhatTheAdministratorSetAndRestartsTheServices) {
  InstallRunning();
  const std::string week(168, '1');
  const std::string changedWeek = std::string(84, '0') + std::string(84, '1');
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "MSTTM", Variant(changedWeek));
  const std::string list = EncodeDataBytes("kept.example\r\n");
  root_.WriteFile("var/lib/Kelderan/Morvane/User/QVBlock.dat", list);
  SetPassword("Kept Secret");
  root_.WriteFile(kActivityLog, "a day of activity\n");
  const Tree rootCertificate = TreeOf(root_.Path() + "var/lib/talvo/drivers/tls/");
  ASSERT_FALSE(rootCertificate.empty());
  std::map<std::string, pid_t> before;
  for (const char* program : kPrograms) before[program] = Service(program).ServicePid();

  // A build that misses a program changes nothing: the old programs run on.
  const std::string partial = root_.Path() + "partial/";
  fs::create_directories(partial);
  fs::copy_file(platform::testing::ProgramPath("talvosup"), partial + "talvosup");
  const Tree installed = TreeOf(appDir_);
  ProgramResult failed = Install(partial);
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_THAT(failed.errors, HasSubstr("nothing was changed"));
  EXPECT_EQ(TreeOf(appDir_), installed);
  for (const char* program : kPrograms) EXPECT_EQ(Service(program).ServicePid(), before[program]);

  // A build whose filter service does not start: the old programs are put back and started.
  for (const char* program : {"talvolsv", "talvousv", "QV11B", "QVHelp"}) {
    fs::copy_file(platform::testing::ProgramPath(program), partial + program);
  }
  fs::copy_file("/bin/false", partial + "talvofsv");
  ProgramResult broken = Install(partial);
  EXPECT_NE(broken.exitCode, 0);
  EXPECT_THAT(broken.errors, HasSubstr("the programs that ran before are put back"));
  EXPECT_EQ(TreeOf(appDir_), installed);
  for (const char* program : kPrograms) EXPECT_EQ(Service(program).Query(), kQueryRunning);
  for (const char* program : kPrograms) before[program] = Service(program).ServicePid();

  ProgramResult upgrade = Install();
  ASSERT_EQ(upgrade.exitCode, 0) << upgrade.output << upgrade.errors;
  EXPECT_THAT(upgrade.output, HasSubstr("upgrading it"));
  EXPECT_THAT(upgrade.output, HasSubstr("Upgraded: the settings, lists, logs, password and root"));
  for (const char* program : kPrograms) {
    EXPECT_EQ(Service(program).Query(), kQueryRunning) << program;
    EXPECT_NE(Service(program).ServicePid(), before[program]) << program << " was restarted";
  }
  EXPECT_EQ(
      ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "MSTTM", Variant(week)).AsString(),
      changedWeek);
  EXPECT_EQ(ReadFile(root_.Path() + "var/lib/Kelderan/Morvane/User/QVBlock.dat"), list);
  EXPECT_TRUE(CheckPassword("kept secret"));
  EXPECT_EQ(ReadFile(root_.Path() + kActivityLog), "a day of activity\n");
  EXPECT_EQ(TreeOf(root_.Path() + "var/lib/talvo/drivers/tls/"), rootCertificate);
  EXPECT_FALSE(fs::exists(root_.Path() + "opt/morvane.old"));
  EXPECT_TRUE(nftables_->TableExists());
}

// The states an uninstall starts from.
// (From a running system: UninstallTakesAwayAllThatTheInstallAdded.)
enum class State { Stopped, FilterKilled, StoreDamaged, HalfInstalled };

class UninstallFromTest : public InstallTest, public ::testing::WithParamInterface<State> {};

TEST_P(UninstallFromTest, LeavesNothing) {
  InstallRunning();
  switch (GetParam()) {
    case State::Stopped:
      for (const char* program : kPrograms) {
        EXPECT_EQ(Service(program).Run({"/stop"}).exitCode, 0);
        EXPECT_EQ(Service(program).Query(), kQueryStopped);
      }
      EXPECT_FALSE(nftables_->TableExists());
      break;
    case State::FilterKilled:
      ASSERT_EQ(::kill(Service("talvofsv").ServicePid(), SIGKILL), 0);
      break;
    case State::StoreDamaged: {
      const std::string registry = platform::SystemPaths::RegistryFile();
      for (const char* companion : {"-wal", "-shm"}) fs::remove(registry + companion);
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

std::string StateName(State state) {
  constexpr const char* kNames[] = {"Stopped", "FilterKilled", "StoreDamaged", "HalfInstalled"};
  return kNames[static_cast<int>(state)];
}
void PrintTo(State state, std::ostream* out) {
  *out << StateName(state);
}

INSTANTIATE_TEST_SUITE_P(States, UninstallFromTest,
                         ::testing::Values(State::Stopped, State::FilterKilled, State::StoreDamaged,
                                           State::HalfInstalled),
                         [](const auto& instance) { return StateName(instance.param); });

}  // namespace
}  // namespace morvane
