// The two prepared hosts texts and their writing over the machine's hosts file.
#include "controlpanel/system/HostsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "controlpanel/tests/BindMount.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// Checks the text ends with CRLF before splitting it, so the last line is terminated.
std::vector<std::string> Lines(const std::string& text) {
  EXPECT_TRUE(text.ends_with("\r\n"));
  TStringList lines;
  SetListText(lines, text);
  return lines;
}

TEST(HostsTexts, TheSafeSearchTextPinsEachDomainBareAndWithWww) {
  const std::vector<std::string> lines = Lines(HostsSafeSearchText());
  // An IPv4 address, exactly ten spaces and a host name must make up the whole line; other lines
  // are skipped.
  const std::regex mapping(R"((\d+\.\d+\.\d+\.\d+) {10}(\S+))");
  std::vector<std::string> google, bing;
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_match(line, match, mapping)) continue;
    (match[1] == "216.239.38.120" ? google : bing).push_back(match[2]);
  }
  ASSERT_EQ(google.size(), 386u);
  std::set<std::string> domains;
  for (size_t i = 0; i < google.size(); i += 2) {
    EXPECT_EQ(google[i + 1], "www." + google[i]);
    domains.insert(google[i]);
  }
  EXPECT_EQ(domains.size(), 193u);
  EXPECT_EQ(bing, (std::vector<std::string>{"bing.com", "www.bing.com"}));
  const std::string text = HostsSafeSearchText();
  // A blank line and the heading come before the first Google address.
  EXPECT_LT(text.find("\r\n\r\n# Google safe search\r\n"), text.find("216.239.38.120"));
  EXPECT_NE(text.find("\r\n\r\n# Bing strict\r\n204.79.197.220"), std::string::npos);
  // The last Bing line is followed by two blank lines.
  EXPECT_TRUE(text.ends_with("www.bing.com\r\n\r\n\r\n"));
}

TEST(HostsTexts, TheStandardTextMapsOnlyTheLoopbackNames) {
  const std::string text = HostsStandardText();
  // Dropping the last four characters (two CRLFs) from the standard text leaves a prefix of the
  // safe-search text, so the latter extends the former.
  EXPECT_TRUE(HostsSafeSearchText().starts_with(text.substr(0, text.size() - 4)));
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_TRUE(line.starts_with("127.0.0.1 ") || line.starts_with("::1 ")) << line;
  }
  EXPECT_TRUE(text.ends_with("\r\n\r\n\r\n"));
}

TEST(HostsTexts, OurBlockReplacesOnlyItselfAndKeepsTheOwnersLines) {
  struct Case {
    const char* current;
    const char* owners;  // what stays, in place before the block
  };
  // Cases: an empty file; owner lines without a block, where the last line gains a CRLF; a
  // finished block that is cut out and moved to the end; and an unfinished block, where everything
  // from BEGIN on is dropped.
  const Case cases[] = {
      {"", ""},
      {"127.0.1.1 debian\n10.1.1.1 printer.home", "127.0.1.1 debian\n10.1.1.1 printer.home\r\n"},
      {"a\r\n# BEGIN Morvane: the lines up to END are rewritten by Morvane\r\nold\r\n"
       "# END Morvane\r\nb\n",
       "a\r\nb\n"},
      {"a\n# BEGIN Morvane: the lines up to END are rewritten by Morvane\nold, never ended\n",
       "a\n"},
  };
  for (const Case& c : cases) {
    const std::string written = HostsFileWith(c.current, "ours\r\n");
    EXPECT_EQ(written, std::string(c.owners) +
                           "# BEGIN Morvane: the lines up to END are rewritten by Morvane\r\n"
                           "ours\r\n# END Morvane\r\n")
        << c.current;
    // Writing over its own output gives the same text, so repeated Applies do not grow the file.
    EXPECT_EQ(HostsFileWith(written, "ours\r\n"), written) << "a second write is the same";
  }
}

TEST(HostsTexts, AWriteReplacesTheFileOnlyWhenItsContentChanges) {
  platform::testing::TempRoot root;
  InitFolders();
  // After InitFolders the hosts file name lies under the temporary root.
  EXPECT_EQ(HostsFileName(), root.Path() + "etc/hosts");
  root.WriteFile("etc/hosts", "127.0.1.1 debian\n");
  WriteHostsText(HostsSafeSearchText());
  const std::string safe = platform::testing::ReadFile(HostsFileName());
  EXPECT_EQ(safe, HostsFileWith("127.0.1.1 debian\n", HostsSafeSearchText()));
  struct stat before {};
  ASSERT_EQ(::stat(HostsFileName().c_str(), &before), 0);
  WriteHostsText(HostsSafeSearchText());
  struct stat after {};
  ASSERT_EQ(::stat(HostsFileName().c_str(), &after), 0);
  // An unchanged inode shows that the file was neither replaced nor rewritten when its content was
  // the same.
  EXPECT_EQ(after.st_ino, before.st_ino) << "unchanged content is not written again";
  WriteHostsText(HostsStandardText());
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()),
            HostsFileWith("127.0.1.1 debian\n", HostsStandardText()));
}

// A hosts file mounted over its place cannot be renamed over: it is written in place with the
// owner's lines, and when it cannot be written at all the error says why and nothing changes.
TEST(HostsTexts, AMountedHostsFileIsWrittenInPlaceOrRefusedWithItsReason) {
  if (!testing::BindMount::Allowed()) GTEST_SKIP() << "needs tools/isolated";
  struct Case {
    bool readOnly;
    const char* error;  // "" when written
  };
  // A writable mount is written in place, and a read-only one fails with the system's reason.
  const Case cases[] = {{false, ""}, {true, ": Read-only file system"}};
  for (const Case& c : cases) {
    platform::testing::TempRoot root;
    InitFolders();
    const std::string owners = "127.0.1.1 debian\n10.1.1.1 printer.home\n";
    root.WriteFile("etc/hosts", owners);
    const testing::BindMount mounted(HostsFileName(), c.readOnly);
    ASSERT_TRUE(mounted.Ready());
    std::string error;
    try {
      WriteHostsText(HostsSafeSearchText());
    } catch (const std::runtime_error& raised) {
      error = raised.what();
    }
    const std::string written = platform::testing::ReadFile(HostsFileName());
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(written, HostsFileWith(owners, HostsSafeSearchText()));
      WriteHostsText(HostsStandardText());  // shorter: the file is cut to it
      EXPECT_EQ(platform::testing::ReadFile(HostsFileName()),
                HostsFileWith(owners, HostsStandardText()));
    } else {
      EXPECT_EQ(error, "Cannot write the file " + HostsFileName() + c.error);
      // A refused write leaves only the owner's lines in place.
      EXPECT_EQ(written, owners);
    }
  }
}

}  // namespace
}  // namespace morvane
