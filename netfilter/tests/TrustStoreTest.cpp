#include "netfilter/tls/TrustStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "netfilter/tls/BrowserTrust.h"
#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/RootCertificate.h"
#include "platform/SystemPaths.h"
#include "platform/testing/TempRoot.h"

namespace netfilter {
namespace {

using platform::testing::ReadFile;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// update-ca-certificates and dpkg-divert run for real, on a store under the test's private root
// that holds one authority of the distribution, as a machine's store holds many; the browsers'
// policies and firefox-esr's folder lie under that root too.
TEST(TrustStoreTest, TheRootIsTrustedWhileItIsInTheStore) {
  if (!std::filesystem::exists("/usr/sbin/update-ca-certificates")) {
    GTEST_SKIP() << "update-ca-certificates (package ca-certificates) is not installed";
  }
  if (!std::filesystem::exists(MORVANE_P11KIT_TRUST_MODULE)) {
    GTEST_SKIP() << MORVANE_P11KIT_TRUST_MODULE << " (package p11-kit-modules) is not installed";
  }
  platform::testing::TempRoot root;
  const std::filesystem::path folder = root.Path() + "var/lib/talvo/tls";
  tls::RootAuthority authority;
  std::string error;
  ASSERT_TRUE(tls::LoadOrMakeRoot(folder, "Morvane", authority, error)) << error;
  const std::string pem = tls::CertificatePem(authority.certificate.get());
  const std::string bundle = platform::SystemPaths::EtcCertsDir() + "ca-certificates.crt";
  tls::RootAuthority distributed;
  ASSERT_TRUE(tls::LoadOrMakeRoot(root.Path() + "other", "Other", distributed, error)) << error;
  const std::string other = tls::CertificatePem(distributed.certificate.get());
  root.WriteFile("usr/share/ca-certificates/test/other.crt", other);
  root.WriteFile("etc/ca-certificates.conf", "test/other.crt\n");

  // firefox-esr's roots module as older packages have it, and dpkg's records of diversions.
  root.WriteFile("usr/lib/firefox-esr/libnssckbi.so", "Firefox's roots");
  root.WriteFile("var/lib/dpkg/diversions", "");
  const std::string firefox = platform::SystemPaths::FirefoxRootsModule();
  const std::string aside = firefox + ".morvane-aside";

  for (int time : {1, 2}) {  // the second finds it all in place
    ASSERT_TRUE(AddRootToTrustStore(tls::RootCertificateFile(folder), "morvane", error)) << error;
    EXPECT_EQ(TrustStoreCopy("morvane"),
              root.Path() + "usr/local/share/ca-certificates/morvane.crt");
    EXPECT_EQ(ReadFile(TrustStoreCopy("morvane")), pem);
    EXPECT_THAT(ReadFile(bundle), AllOf(HasSubstr(pem), HasSubstr(other)));
    EXPECT_EQ(ChromiumPolicyFile("morvane"),
              root.Path() + "etc/chromium/policies/managed/morvane.json");
    // The DER in base64: the PEM's lines in one.
    std::string base64 =
        pem.substr(pem.find('\n') + 1, pem.find("\n-----END") - pem.find('\n') - 1);
    std::erase(base64, '\n');
    EXPECT_EQ(ReadFile(ChromiumPolicyFile("morvane")),
              "{\n  \"CACertificates\": [\"" + base64 + "\"]\n}\n")
        << time;
    EXPECT_EQ(std::filesystem::read_symlink(firefox), MORVANE_P11KIT_TRUST_MODULE);
    EXPECT_EQ(ReadFile(aside), "Firefox's roots");
  }
  // An upgrade of firefox-esr meanwhile puts its new file aside, as dpkg does with a diverted
  // one.
  root.WriteFile(aside.substr(root.Path().size()), "Firefox's new roots");

  ASSERT_TRUE(RemoveRootFromTrustStore("morvane", error)) << error;
  EXPECT_FALSE(std::filesystem::exists(TrustStoreCopy("morvane")));
  EXPECT_THAT(ReadFile(bundle), AllOf(Not(HasSubstr(pem)), HasSubstr(other)));
  EXPECT_FALSE(std::filesystem::exists(platform::SystemPaths::EtcCertsDir() + "morvane.pem"));
  EXPECT_FALSE(std::filesystem::exists(root.Path() + "etc/chromium")) << "made for the policy";
  EXPECT_EQ(ReadFile(firefox), "Firefox's new roots");
  EXPECT_FALSE(std::filesystem::exists(aside));
  EXPECT_EQ(ReadFile(root.Path() + "var/lib/dpkg/diversions"), "");
  EXPECT_TRUE(std::filesystem::is_empty(platform::SystemPaths::DriversDir()));
  ASSERT_TRUE(RemoveRootFromTrustStore("morvane", error)) << "again: " << error;

  // firefox-esr removed meanwhile: dpkg took the file aside away and left its folder for the link.
  ASSERT_TRUE(AddRootToTrustStore(tls::RootCertificateFile(folder), "morvane", error)) << error;
  std::filesystem::remove(aside);
  ASSERT_TRUE(RemoveRootFromTrustStore("morvane", error)) << error;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(firefox).parent_path()));
  EXPECT_EQ(ReadFile(root.Path() + "var/lib/dpkg/diversions"), "");

  // A browser's trust that cannot be taken back keeps the system store from nothing.
  ASSERT_TRUE(AddRootToTrustStore(tls::RootCertificateFile(folder), "morvane", error)) << error;
  root.WriteFile("var/lib/talvo/drivers/morvane-browsers.note", "firefox 99999\n");
  error.clear();
  EXPECT_FALSE(RemoveRootFromTrustStore("morvane", error));
  EXPECT_THAT(error, HasSubstr("morvane-browsers.note"));
  EXPECT_FALSE(std::filesystem::exists(TrustStoreCopy("morvane")));
  EXPECT_THAT(ReadFile(bundle), Not(HasSubstr(pem)));
}

// The security device an earlier version merged into Firefox's policies leaves them at the next
// start, and the administrator's file comes back as it was.
TEST(TrustStoreTest, AnEarlierVersionsDeviceLeavesFirefoxsPolicies) {
  platform::testing::TempRoot root;
  tls::RootAuthority authority;
  std::string error;
  ASSERT_TRUE(tls::LoadOrMakeRoot(root.Path() + "tls", "Morvane", authority, error)) << error;
  const std::string administrators = "{\"policies\": {\"DisableTelemetry\": true}}\n";
  root.WriteFile("etc/firefox/policies/policies.json",
                 R"({"policies": {"DisableTelemetry": true, "SecurityDevices": {"Add": {
                     "morvane: system trust store": "/usr/lib/p11-kit-trust.so"}}}})");
  root.WriteFile("var/lib/talvo/drivers/morvane-browsers.note",
                 "firefox " + std::to_string(administrators.size()) + "\n" + administrators);

  ASSERT_TRUE(TrustInBrowsers(authority.certificate.get(), "morvane", error)) << error;
  EXPECT_EQ(ReadFile(platform::SystemPaths::FirefoxPoliciesFile()), administrators);
  ASSERT_TRUE(UntrustInBrowsers("morvane", error)) << error;
  EXPECT_EQ(ReadFile(platform::SystemPaths::FirefoxPoliciesFile()), administrators);
  EXPECT_TRUE(std::filesystem::is_empty(platform::SystemPaths::DriversDir()));
}

TEST(TrustStoreTest, RefusesWhatIsNoCertificateOrNoPlainName) {
  platform::testing::TempRoot root;
  root.WriteFile("not-a-certificate.pem", "garbage");
  std::string error;
  EXPECT_FALSE(AddRootToTrustStore(root.Path() + "not-a-certificate.pem", "morvane", error));
  EXPECT_THAT(error, HasSubstr("holds no certificate"));
  for (const char* name : {"", "../evil", ".hidden"}) {
    EXPECT_FALSE(RemoveRootFromTrustStore(name, error)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(root.Path() + "usr"));
}

}  // namespace
}  // namespace netfilter
