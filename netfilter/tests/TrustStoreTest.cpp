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

// update-ca-certificates runs for real, on a store under the test's private root that holds one
// authority of the distribution, as a machine's store holds many; the browsers' policies lie
// under that root too, Firefox's with an administrator's own.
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

  const std::string administrators = "{\"policies\": {\"DisableTelemetry\": true}}\n";
  root.WriteFile("etc/firefox/policies/policies.json", administrators);
  const std::string firefox = platform::SystemPaths::FirefoxPoliciesFile();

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
    EXPECT_THAT(ReadFile(firefox), AllOf(HasSubstr("DisableTelemetry"),
                                         HasSubstr("\"morvane: system trust store\": \"" +
                                                   std::string(MORVANE_P11KIT_TRUST_MODULE))));
  }

  ASSERT_TRUE(RemoveRootFromTrustStore("morvane", error)) << error;
  EXPECT_FALSE(std::filesystem::exists(TrustStoreCopy("morvane")));
  EXPECT_THAT(ReadFile(bundle), AllOf(Not(HasSubstr(pem)), HasSubstr(other)));
  EXPECT_FALSE(std::filesystem::exists(platform::SystemPaths::EtcCertsDir() + "morvane.pem"));
  EXPECT_FALSE(std::filesystem::exists(root.Path() + "etc/chromium")) << "made for the policy";
  EXPECT_EQ(ReadFile(firefox), administrators);
  EXPECT_TRUE(std::filesystem::is_empty(platform::SystemPaths::DriversDir()));
  ASSERT_TRUE(RemoveRootFromTrustStore("morvane", error)) << "again: " << error;

  // A browser's trust that cannot be taken back keeps the system store from nothing.
  ASSERT_TRUE(AddRootToTrustStore(tls::RootCertificateFile(folder), "morvane", error)) << error;
  root.WriteFile("var/lib/talvo/drivers/morvane-browsers.note", "firefox 99999\n");
  error.clear();
  EXPECT_FALSE(RemoveRootFromTrustStore("morvane", error));
  EXPECT_THAT(error, HasSubstr("morvane-browsers.note"));
  EXPECT_FALSE(std::filesystem::exists(TrustStoreCopy("morvane")));
  EXPECT_THAT(ReadFile(bundle), Not(HasSubstr(pem)));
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
