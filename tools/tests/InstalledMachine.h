// A machine for tests of the install, upgrade and uninstall of the whole system as an
// administrator runs them: the scripts of tools/ with the programs of this build, on a private
// machine root (MORVANE_ROOT) in a network of the test's own, so that the filter's table and the
// services' ports are its own.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "netfilter/tls/BrowserTrust.h"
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
constexpr const char* kPrograms[] = {"talvolsv", "talvofsv", "talvousv"};
// Firefox's policies as an administrator laid them out.
constexpr const char* kAdministratorsFirefoxPolicies =
    "{\n  \"policies\": { \"DisableTelemetry\": true,\n\t\"SecurityDevices\": {} }\n}\n";

// Every file, folder and link under the root: a file by its content's size and hash, a link by
// its target.
using Tree = std::map<std::string, std::string>;

inline Tree TreeOf(const std::string& root) {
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

inline std::string ServiceName(const std::string& program) {
  std::string name = program;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
    std::string error;
    ASSERT_TRUE(platform::testing::EnterPrivateNetwork(addresses_, error)) << error;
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
  // a line of its owner, a trust store with one authority of its own, Firefox's policies of its
  // administrator, firefox-esr's folder (with no roots module, as firefox-esr 153 has it) and
  // dpkg's records of diversions, and systemd where the system can enable a unit (systemctl).
  virtual void MakeMachine() {
    for (const char* folder :
         {"opt", "run/lock", "var/lib", "var/log", "usr/share/applications",
          "usr/share/polkit-1/actions", "usr/local/share/ca-certificates", "etc/ssl/certs",
          "etc/ca-certificates/update.d", "usr/lib/firefox-esr/browser"}) {
      fs::create_directories(root_.Path() + folder);
    }
    if (fs::exists("/usr/bin/systemctl") || fs::exists("/bin/systemctl")) {
      fs::create_directories(root_.Path() + "etc/systemd/system");
      fs::create_directories(root_.Path() + "run/systemd/system");
    }
    root_.WriteFile("etc/hosts", kOwnerHosts);
    root_.WriteFile("etc/firefox/policies/policies.json", kAdministratorsFirefoxPolicies);
    root_.WriteFile("var/lib/dpkg/diversions", "");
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
  // As long as the install may take: the services' stops are slow on a busy machine.
  ProgramResult Uninstall(std::vector<std::string> args = {"--yes"}) const {
    return platform::testing::RunProgram(appDir_ + "Uninstall", args, {}, 300s);
  }

  // Installs, and waits until the filter has put the install's root in the trust store and the
  // browsers' trust.
  void InstallRunning() {
    ProgramResult install = Install();
    ASSERT_EQ(install.exitCode, 0) << install.output << install.errors;
    for (const char* program : kPrograms) EXPECT_EQ(Service(program).Query(), kQueryRunning);
    EXPECT_TRUE(platform::testing::WaitUntil(
        [] {
          return fs::exists(netfilter::TrustStoreCopy("morvane")) &&
                 fs::exists(netfilter::ChromiumPolicyFile("morvane")) &&
                 fs::is_symlink(platform::SystemPaths::FirefoxRootsModule());
        },
        60s));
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
      // dpkg's own copy of its records before their last change, whoever changed them.
      if (name == "var/lib/dpkg/diversions-old") continue;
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

  // Addresses of the test's network beside loopback's.
  std::vector<std::string> addresses_;
  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  const std::string appDir_ = root_.Path() + "opt/morvane/";
  std::unique_ptr<netfilter::Nftables> nftables_;
  Tree machine_;
};

}  // namespace morvane
