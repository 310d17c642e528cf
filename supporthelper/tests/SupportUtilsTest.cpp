// The registry dump, the service lists and the password-protected zip.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <random>

#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TempRoot.h"
#include "supporthelper/SupportUtils.h"
#include "supporthelper/tests/ZipReading.h"

namespace morvane {
namespace {

using platform::RegRoot;
using platform::RegValue;

// Each test keeps a fresh TempRoot for its whole run, and registry() hands back the one machine
// registry that every write and DumpRegistryKey read go through.
class DumpRegistryKeyTest : public ::testing::Test {
 protected:
  platform::Registry& registry() { return platform::Registry::Machine(); }
  platform::testing::TempRoot root_;
};

// The expected text shows the rules. Values are listed by name regardless of case, with the
// unnamed value as Default first and "a2" before "RDDNS". Only string, expandable string (left
// unexpanded), binary (uppercase hex, here 01AB00) and DWORD (unsigned, so 4294967295) appear;
// "List" and "Big" are dropped. P1 and a2 show only (set) or (not set). Each direct subkey follows
// in name order, after a " \r\n" line and closed by another, while Sub\Deeper is never reached.
TEST_F(DumpRegistryKeyTest, ValuesByTypeSecretsAsSetOrNotThenEachDirectSubkeyBetweenBlankLines) {
  const std::string key = "SOFTWARE\\Test\\TALVO";
  registry().WriteValue(RegRoot::LocalMachine, key, "", RegValue::String("top"));
  registry().WriteValue(RegRoot::LocalMachine, key, "Path",
                        RegValue::String("%TEMP%\\x", platform::RegType::ExpandSz));
  registry().WriteValue(RegRoot::LocalMachine, key, "Blob",
                        RegValue::Binary(std::string_view("\x01\xAB\x00", 3)));
  registry().WriteValue(RegRoot::LocalMachine, key, "Count", RegValue::Dword(4294967295u));
  registry().WriteValue(RegRoot::LocalMachine, key, "List", RegValue::MultiString({"a", "b"}));
  registry().WriteValue(RegRoot::LocalMachine, key, "Big", RegValue::Qword(7));
  registry().WriteValue(RegRoot::LocalMachine, key, "P1", RegValue::String("$argon2id$v=19$x"));
  registry().WriteValue(RegRoot::LocalMachine, key + "\\Sub", "RDDNS", RegValue::Dword(1));
  registry().WriteValue(RegRoot::LocalMachine, key + "\\Sub", "a2", RegValue::String(""));
  registry().WriteValue(RegRoot::LocalMachine, key + "\\Sub\\Deeper", "Hidden",
                        RegValue::String("x"));
  registry().CreateKey(RegRoot::LocalMachine, key + "\\Empty");

  EXPECT_EQ(DumpRegistryKey(HKEY_LOCAL_MACHINE, key),
            "** SOFTWARE\\Test\\TALVO\r\n"
            "Default=top\r\n"
            "Blob=01AB00\r\n"
            "Count=4294967295\r\n"
            "P1=(set)\r\n"
            "Path=%TEMP%\\x\r\n"
            " \r\n** SOFTWARE\\Test\\TALVO\\Empty\r\n \r\n"
            " \r\n** SOFTWARE\\Test\\TALVO\\Sub\r\na2=(not set)\r\nRDDNS=1\r\n \r\n");
}

// With no values the dump is the "** " head line alone; a key that cannot be opened yields an
// empty string, not even a head line.
TEST_F(DumpRegistryKeyTest, AKeyWithNoValuesIsItsHeadLineAndAMissingKeyNothing) {
  registry().CreateKey(RegRoot::LocalMachine, "SOFTWARE\\Bare");
  EXPECT_EQ(DumpRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bare"), "** SOFTWARE\\Bare\r\n");
  EXPECT_EQ(DumpRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), "");
}

// The image path does not exist, so the service is never started. It is listed by display name
// only under Inactive, and a non-empty machine name makes the call return false and leave the list
// empty.
TEST(GetServiceListTest, TheRegisteredServicesByStateAndNoOtherComputer) {
  platform::testing::TempRoot root;
  platform::ServiceConfig config;
  config.serviceName = "talvofsv";
  config.displayName = "Morvane Filter Service";
  config.imagePath = "/nonexistent/talvofsv";
  ASSERT_EQ(platform::ServiceManager::CreateService(config), platform::ERROR_SUCCESS);

  TStringList running, active, inactive, remote;
  EXPECT_TRUE(GetServiceList("", ServiceStateFilter::Running, running));
  EXPECT_TRUE(GetServiceList("", ServiceStateFilter::Active, active));
  EXPECT_TRUE(GetServiceList("", ServiceStateFilter::Inactive, inactive));
  EXPECT_FALSE(GetServiceList("OTHERPC", ServiceStateFilter::Inactive, remote));
  EXPECT_EQ(running, TStringList{});
  EXPECT_EQ(active, TStringList{});
  EXPECT_EQ(inactive, TStringList{"Morvane Filter Service"});
  EXPECT_EQ(remote, TStringList{});
}

// Enumeration fills one buffer of kServiceListBytes, and entries that do not fit are dropped while
// the call still returns true.
TEST(GetServiceListTest, ServicesPastTheEnumerationBufferAreLeftOutWithoutAnError) {
  platform::testing::TempRoot root;
  // Each entry takes 44 bytes and its two names in UTF-16: about 470 bytes here.
  constexpr int kServices = 400;
  for (int i = 0; i < kServices; ++i) {
    platform::ServiceConfig config;
    config.serviceName = "svc" + std::to_string(1000 + i);
    config.displayName = config.serviceName + std::string(200, 'd');
    config.imagePath = "/nonexistent/svc";
    ASSERT_EQ(platform::ServiceManager::CreateService(config), platform::ERROR_SUCCESS);
  }
  TStringList inactive;
  EXPECT_TRUE(GetServiceList("", ServiceStateFilter::Inactive, inactive));
  // Each name is 7 characters ("svc1000") and each display name 7 + 200 = 207, both with a
  // terminator in UTF-16. That gives 44 + 16 + 416 = 476 bytes per entry, so the count is the
  // whole number of entries that fit.
  const size_t entry = 44 + 2 * (7 + 1) + 2 * (207 + 1);
  EXPECT_EQ(inactive.size(), kServiceListBytes / entry);
  // Enumeration keeps creation order here, so the first service made is the first one kept.
  EXPECT_EQ(inactive.front(), "svc1000" + std::string(200, 'd'));
}

class ZipWithPasswordTest : public ::testing::Test {
 protected:
  // Names are relative to the temporary root, and root_.Path() already ends in a separator, so
  // plain concatenation gives the absolute path that ZipWithPassword is handed.
  std::string Write(const std::string& name, const std::string& text) {
    root_.WriteFile(name, text);
    return root_.Path() + name;
  }
  platform::testing::TempRoot root_;
};

// The second call must open and extend the existing archive, not replace it, since all three
// entries are read back. Each entry is stored under its base name, and a path with "./" and "../"
// still reaches THREE.txt.
TEST_F(ZipWithPasswordTest, ASecondCallAddsToTheArchiveAndEntriesCarryTheFileNameAlone) {
  const std::string zip = root_.Path() + "Desktop/Send to Morvane.zip";
  std::filesystem::create_directories(root_.Path() + "Desktop");
  const std::string first = Write("tmp/a/ONE.txt", std::string(5000, 'x'));
  const std::string second = Write("tmp/b/TWO.txt", "second report");
  const std::string third = Write("tmp/THREE.txt", "third");
  // The list always has four slots, and empty strings add nothing.
  ZipWithPassword(zip, {first, "", "", ""}, "7391");
  ZipWithPassword(zip, {second, "", root_.Path() + "tmp/./b/../THREE.txt", ""}, "7391");

  const auto entries = testing::ReadZip(zip, "7391");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("ONE.txt"), std::string(5000, 'x'));
  EXPECT_EQ(entries.at("TWO.txt"), "second report");
  EXPECT_EQ(entries.at("THREE.txt"), "third");
  // One digit off in the password makes decryption fail, which ReadZip turns into
  // std::runtime_error.
  EXPECT_THROW(testing::ReadZip(zip, "7390"), std::runtime_error);
}

TEST_F(ZipWithPasswordTest, TheArchiveAndItsEntriesAreTheOwnersAloneEvenWhenKeptFromBefore) {
  const std::string zip = root_.Path() + "out.zip";
  // A 022 mask would leave a new file at 0644, so the 0600 result shows ZipWithPassword sets the
  // mode itself.
  const mode_t mask = umask(022);
  ZipWithPassword(zip, {Write("one.txt", "one"), "", "", ""}, "7391");
  EXPECT_EQ(std::filesystem::status(zip).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(zip, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  // As earlier versions wrote its entries: for everyone.
  int error = 0;
  zip_t* earlier = zip_open(zip.c_str(), 0, &error);
  ASSERT_NE(earlier, nullptr);
  // The Unix mode sits in the top 16 bits of the external attributes, so S_IFREG | 0666 is shifted
  // left by 16, as ReadZipModes reads it back.
  ASSERT_EQ(zip_file_set_external_attributes(earlier, 0, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFREG | 0666) << 16),
            0);
  ASSERT_EQ(zip_close(earlier), 0);
  // Appending must shrink the widened file mode and the 0666 entry back to owner-only, while the
  // new entry is written as 0600 too.
  ZipWithPassword(zip, {Write("two.txt", "two"), "", "", ""}, "7391");
  EXPECT_EQ(std::filesystem::status(zip).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // umask returns the mask in force before this call, so it must still be 022 after
  // ZipWithPassword has run.
  EXPECT_EQ(umask(mask), 022) << "the program's own mask is given back";

  const std::map<std::string, uint32_t> modes = testing::ReadZipModes(zip);
  EXPECT_EQ(modes, (std::map<std::string, uint32_t>{{"one.txt", S_IFREG | 0600},
                                                    {"two.txt", S_IFREG | 0600}}));
}

TEST_F(ZipWithPasswordTest, DeflatedAtMostStoredWhenNotSmallerAndTraditionallyEncrypted) {
  // A fixed seed makes the noise the same on every run. Random bytes do not get smaller under
  // deflate, so that entry must be stored, while 8000 repeated 'a' deflate well.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string zip = root_.Path() + "out.zip";
  ZipWithPassword(zip,
                  {Write("text.txt", std::string(8000, 'a')), Write("noise.bin", noise), "", ""},
                  "secret");

  int error = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, method] :
       {std::pair<const char*, int>{"text.txt", ZIP_CM_DEFLATE}, {"noise.bin", ZIP_CM_STORE}}) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, name, 0, &stat), 0) << name;
    EXPECT_EQ(stat.comp_method, method) << name;
    EXPECT_EQ(stat.encryption_method, ZIP_EM_TRAD_PKWARE) << name;
  }
  // The archive was opened read-only, so it is discarded rather than closed with a write.
  zip_discard(archive);
  // Decrypting the stored entry must give back every byte of the noise.
  EXPECT_EQ(testing::ReadZip(zip, "secret").at("noise.bin"), noise);
}

TEST_F(ZipWithPasswordTest, AnIndependentReaderOpensItWithThePasswordOnly) {
  // An unzip outside libzip checks that the archive follows the common format, and the test is
  // skipped where it is not installed.
  if (!std::filesystem::exists("/usr/bin/unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::string zip = root_.Path() + "out.zip";
  ZipWithPassword(zip, {Write("report.txt", "line one\r\nline two\r\n"), "", "", ""}, "7391");
  platform::testing::ProgramResult good =
      platform::testing::RunProgram("/usr/bin/unzip", {"-p", "-P", "7391", zip, "report.txt"});
  EXPECT_EQ(good.exitCode, 0) << good.errors;
  EXPECT_EQ(good.output, "line one\r\nline two\r\n");
  platform::testing::ProgramResult bad =
      platform::testing::RunProgram("/usr/bin/unzip", {"-p", "-P", "1234", zip, "report.txt"});
  // With the wrong password unzip must fail and print none of the plain text.
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_EQ(bad.output.find("line one"), std::string::npos);
}

// An unreadable source file, an archive path in a folder that does not exist, and an existing file
// that is not a zip archive each raise EZipError.
TEST_F(ZipWithPasswordTest, AFileThatCannotBeReadOrAnArchiveThatCannotBeWrittenRaises) {
  const std::string report = Write("report.txt", "text");
  EXPECT_THROW(
      ZipWithPassword(root_.Path() + "out.zip", {root_.Path() + "missing.txt", "", "", ""}, "7391"),
      EZipError);
  EXPECT_THROW(
      ZipWithPassword(root_.Path() + "no/such/folder/out.zip", {report, "", "", ""}, "7391"),
      EZipError);
  root_.WriteFile("notazip.zip", "plain text, no archive");
  EXPECT_THROW(ZipWithPassword(root_.Path() + "notazip.zip", {report, "", "", ""}, "7391"),
               EZipError);
}

}  // namespace
}  // namespace morvane
