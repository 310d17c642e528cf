// The two prepared hosts texts and their writing over the machine's hosts file.
#include "controlpanel/HostsFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  EXPECT_TRUE(text.ends_with("\r\n"));
  TStringList lines;
  SetListText(lines, text);
  return lines;
}

TEST(HostsTexts, TheSafeSearchTextPinsEachDomainBareAndWithWww) {
  const std::vector<std::string> lines = Lines(HostsSafeSearchText());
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
  EXPECT_LT(text.find("\r\n\r\n# Google safe search\r\n"), text.find("216.239.38.120"));
  EXPECT_NE(text.find("\r\n\r\n# Bing strict\r\n204.79.197.220"), std::string::npos);
  EXPECT_TRUE(text.ends_with("www.bing.com\r\n\r\n\r\n"));
}

TEST(HostsTexts, TheStandardTextMapsOnlyTheLoopbackNames) {
  const std::string text = HostsStandardText();
  EXPECT_TRUE(HostsSafeSearchText().starts_with(text.substr(0, text.size() - 4)));
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_TRUE(line.starts_with("127.0.0.1 ") || line.starts_with("::1 ")) << line;
  }
  EXPECT_TRUE(text.ends_with("\r\n\r\n\r\n"));
}

TEST(HostsTexts, EachWriteReplacesTheWholeFile) {
  platform::testing::TempRoot root;
  InitFolders();
  root.WriteFile("etc/hosts", "10.1.1.1 printer.home\n");
  WriteHostsText(HostsSafeSearchText());
  WriteHostsText(HostsSafeSearchText());
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), HostsSafeSearchText());
  EXPECT_EQ(HostsFileName(), root.Path() + "etc/hosts");
  WriteHostsText(HostsStandardText());
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), HostsStandardText());
}

}  // namespace
}  // namespace morvane
