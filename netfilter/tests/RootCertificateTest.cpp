/*
 * Tests a root authority that is made once in a folder and loaded on every later call, and the
 * leaf certificates issued from it. Each fixture gets a temporary root whose "tls" folder holds
 * the certificate file and the key file, the key with mode 0600. A folder holding only a key file
 * gets a fresh root. A root that is damaged, foreign to the subject asked for, or out of date
 * makes LoadOrMakeRoot fail with a reason and leaves both files byte for byte as they were.
 * LeafCertificates keeps one leaf per name in a cache of bounded size, issues a leaf anew once
 * little of its validity is left, and gives threads asking at the same time the same leaf.
 * platform::Clock::SetNow moves the clock these checks use, and Reset restores it.
 */
#include "netfilter/tls/RootCertificate.h"

#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/LeafCertificates.h"
#include "platform/Clock.h"
#include "platform/testing/TempRoot.h"

namespace netfilter::tls {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Reads the whole file as bytes. A missing file gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // The file is truncated first, so any earlier content is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RootCertificateTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return std::filesystem::path(root_.Path()) / "tls"; }

  platform::testing::TempRoot root_;
};

TEST_F(RootCertificateTest, IsMadeOnceAndThenLoaded) {
  RootAuthority made;
  std::string error;
  ASSERT_TRUE(LoadOrMakeRoot(Folder(), "Morvane", made, error)) << error;
  EXPECT_EQ(X509_check_ca(made.certificate.get()), 1);
  struct stat key {};
  // Mode 0600 means only the owner can read or write the key file.
  ASSERT_EQ(::stat(RootKeyFile(Folder()).c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 2)
      << "nothing left beside the two files";

  RootAuthority loaded;
  ASSERT_TRUE(LoadOrMakeRoot(Folder(), "Morvane", loaded, error)) << error;
  // The second call loads the files instead of making new ones, so the certificate and key match
  // the first.
  EXPECT_EQ(X509_cmp(made.certificate.get(), loaded.certificate.get()), 0);
  EXPECT_EQ(EVP_PKEY_eq(made.key.get(), loaded.key.get()), 1);
}

TEST_F(RootCertificateTest, AKeyLeftAloneByACutShortMakingIsReplaced) {
  std::filesystem::create_directories(Folder());
  // Only a key file exists, with no certificate beside it. That key is replaced by a fresh one
  // that parses as PEM.
  WriteText(RootKeyFile(Folder()), "half a key");
  RootAuthority root;
  std::string error;
  EXPECT_TRUE(LoadOrMakeRoot(Folder(), "Morvane", root, error)) << error;
  EXPECT_TRUE(KeyFromPem(ReadText(RootKeyFile(Folder()))));
}

TEST_F(RootCertificateTest, ADamagedOrForeignRootIsReportedAndKept) {
  // Each row damages a freshly made root, then asks for the given subject. The call must fail with
  // an error holding the reason, and both files must stay as they were right after the damage.
  struct Damage {
    const char* label;
    std::function<void(const std::filesystem::path& folder)> apply;
    const char* subject;
    const char* reason;
  };
  const Damage damages[] = {
      {"no key", [](auto& folder) { std::filesystem::remove(RootKeyFile(folder)); }, "Morvane",
       "has no key"},
      {"garbled key", [](auto& folder) { WriteText(RootKeyFile(folder), "garbled"); }, "Morvane",
       "holds no private key"},
      {"another key", [](auto& folder) { WriteText(RootKeyFile(folder), KeyPem(MakeKey().get())); },
       "Morvane", "is not the key of"},
      {"garbled certificate",
       [](auto& folder) { WriteText(RootCertificateFile(folder), "garbled"); }, "Morvane",
       "holds no certificate"},
      {"another subject", [](auto&) {}, "Another",
       "is the root of \"Morvane\", not of \"Another\""},
      {"expired",
       [](auto&) { platform::Clock::SetNow(std::chrono::system_clock::now() + 24h * 365 * 11); },
       "Morvane", "is not valid now"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.label);
    // The folder is removed and the clock reset so that each row starts from nothing, whatever the
    // row before it did.
    std::filesystem::remove_all(Folder());
    platform::Clock::Reset();
    RootAuthority root;
    std::string error;
    ASSERT_TRUE(LoadOrMakeRoot(Folder(), "Morvane", root, error)) << error;
    damage.apply(Folder());
    // Snapshots taken after the damage, so the comparisons below show that the failing call wrote
    // nothing.
    const std::string certificate = ReadText(RootCertificateFile(Folder()));
    const std::string key = ReadText(RootKeyFile(Folder()));

    RootAuthority again;
    EXPECT_FALSE(LoadOrMakeRoot(Folder(), damage.subject, again, error));
    EXPECT_THAT(error, HasSubstr(damage.reason));
    EXPECT_EQ(ReadText(RootCertificateFile(Folder())), certificate);
    EXPECT_EQ(ReadText(RootKeyFile(Folder())), key);
  }
  // The last row leaves the clock moved, so it is reset before the test ends.
  platform::Clock::Reset();
}

class LeafCertificatesTest : public RootCertificateTest {
 protected:
  // Every leaf test starts with a root already made in the folder.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadOrMakeRoot(Folder(), "Morvane", root_ca_, error)) << error;
  }

  RootAuthority root_ca_;
};

TEST_F(LeafCertificatesTest, ANameKeepsItsLeafUntilItNearsItsEndOrIsForgotten) {
  // The third argument, 2, is the number of names the cache holds. All leaves share one key made
  // here.
  LeafCertificates leaves(root_ca_, MakeKey(), 2);
  std::string error;
  X509Ptr first = leaves.For("a.test", error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(X509_check_host(first.get(), "a.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_issued(root_ca_.certificate.get(), first.get()), X509_V_OK);
  // Asking again for the same name returns the cached leaf.
  EXPECT_EQ(X509_cmp(leaves.For("a.test", error).get(), first.get()), 0);

  // The cache holds two names: a third forgets the least recently used one.
  X509Ptr b = leaves.For("b.test", error);
  // Touching a.test makes b.test the least recently used, so adding c.test forgets b.test and
  // b.test is issued anew.
  leaves.For("a.test", error);
  leaves.For("c.test", error);
  EXPECT_EQ(X509_cmp(leaves.For("a.test", error).get(), first.get()), 0);
  EXPECT_NE(X509_cmp(leaves.For("b.test", error).get(), b.get()), 0);

  // Issued anew once less than the renewal time is left.
  X509Ptr current = leaves.For("a.test", error);
  // The leaf was issued at about the old now. At old now plus kValidity minus kRenewal plus one
  // minute, about kRenewal minus one minute is left, which is less than kRenewal, so the next For
  // issues a new leaf.
  platform::Clock::SetNow(platform::Clock::Now() + LeafCertificates::kValidity -
                          LeafCertificates::kRenewal + 1min);
  X509Ptr renewed = leaves.For("a.test", error);
  EXPECT_NE(X509_cmp(renewed.get(), current.get()), 0);
  time_t now = std::chrono::system_clock::to_time_t(platform::Clock::Now());
  // The new leaf's notAfter lies after the moved clock, so issuing uses Clock time.
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(renewed.get()), &now), 0);
}

TEST_F(LeafCertificatesTest, ThreadsAskingAtOnceGetOneLeafPerName) {
  // The default cache size is used here.
  LeafCertificates leaves(root_ca_, MakeKey());
  constexpr int kThreads = 8;
  std::vector<std::vector<X509Ptr>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All eight threads ask for a, b, a at the same time. Every thread's entries 0 and 2 must
    // equal thread 0's first leaf, and entry 1 must equal thread 0's b leaf.
    threads.emplace_back([&, t] {
      std::string error;
      for (const char* name : {"a.test", "b.test", "a.test"})
        got[t].push_back(leaves.For(name, error));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(X509_cmp(got[t][0].get(), got[0][0].get()), 0);
    EXPECT_EQ(X509_cmp(got[t][2].get(), got[0][0].get()), 0);
    EXPECT_EQ(X509_cmp(got[t][1].get(), got[0][1].get()), 0);
  }
}

}  // namespace
}  // namespace netfilter::tls
