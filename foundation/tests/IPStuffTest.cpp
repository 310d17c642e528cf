/*
 * Table-driven checks of the address helpers: IsValidIP, IsIPInSubnet with prefix and dotted-mask
 * subnets, and GetURLDomain. Each row pairs an input with its expected result. The loops stream
 * the input into the failure message, so a failing row can be told apart from the others.
 */
#include "foundation/IPStuff.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(IPStuff, IsValidIP) {
  const std::pair<const char*, bool> cases[] = {
      {"255.255.255.255", true},
      {"0.0.0.0", true},
      {"256.1.1.1", false},
      {" 10.0.0.1 ", true},         // trimmed, still within 15 characters
      {" 192.168.100.10 ", false},  // 16 characters before trimming
      {"1.2.3.4.5", true},          // nothing after the fourth part is looked at
      {"1.2.3.4.x", true},
      {"1.2.3", false},
      {"a.b.c.d", false},
      {"", false},
      {"1..2.3", false},
      {"1.2.3.", false},
      {"-1.2.3.4", false},
      {"1.2.3.4 x", false},
      {"1 .2.3.4", false},
      // Parts are read as StrToInt reads numbers.
      {"+1.2.3.4", true},
      {"-0.1.2.3", true},
      {"1. 2.3.4", true},
      {"$FF.0.0.1", true},
      {"0x0A.0.0.1", true},
      {"$100.0.0.1", false},
      {"$.0.0.1", false},
      {"99999999999.1", false},
  };
  // Structured bindings keep each row's text and expected result together, and the text is printed
  // in quotes so leading or trailing blanks show.
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidIP(text), valid) << '"' << text << '"';
}

TEST(IPStuff, IsIPInSubnet) {
  struct Case {
    const char* address;
    const char* subnet;
    bool inside;
  };
  const Case cases[] = {
      {"172.20.1.1", "172.16.0.0/12", true},
      {"172.32.0.1", "172.16.0.0/12", false},
      {"172.15.255.255", "172.16.0.0/12", false},
      {"10.1.2.3", "10.0.0.0/255.0.0.0", true},
      {"11.1.2.3", "10.0.0.0/255.0.0.0", false},
      {"10.1.2.3", "10.0.0.0", false},  // no mask part
      {"10.0.0.0", "10.0.0.0", true},   // equal texts
      {"ABC", "abc", true},             // equal texts, whatever they hold
      {"192.168.1.200", "192.168.0.0/16", true},
      {"192.169.0.1", "192.168.0.0/16", false},
      {"10.9.9.9", "10.0.0.0/0", false},
      {"10.9.9.9", "10.0.0.0/33", false},
      {"1.2.3.4", "1.2.3.4/32", true},
      {"1.2.3.5", "1.2.3.4/32", false},
      {"200.1.1.1", "0.0.0.0/1", false},
      {"100.1.1.1", "0.0.0.0/1", true},
      {"10.0.0.1", "10.0.0.0/x", false},
      {"10.0.0.1", "10.0.0.0/", false},
      {"10.0.0.1", "10.0.0.0/8/8", false},
      {"10.0.0.1", "10.0.0.0/255.0.0", false},
      {"10.0.0.1", "10.0.0.300/8", false},
      {"10.0.0.x", "10.0.0.0/8", false},
      {"", "10.0.0.0/8", false},
      // A prefix written with three characters is read as a dotted mask, and fails.
      {"10.0.0.1", "10.0.0.0/008", false},
      {"10.0.0.1", "10.0.0.0/$20", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIPInSubnet(c.address, c.subnet), c.inside) << c.address << " in " << c.subnet;
  }
}

TEST(IPStuff, GetURLDomain) {
  EXPECT_EQ(GetURLDomain("http://WWW.Example.COM/path/page.html"), "example.com");
  EXPECT_EQ(GetURLDomain("https://news.example.org/"), "news.example.org");
  EXPECT_EQ(GetURLDomain("http://www.example.com"), "") << "no \"/\" after the host";
  EXPECT_EQ(GetURLDomain("www.example.com/page"), "") << "no \"//\"";
  EXPECT_EQ(GetURLDomain("/"), "");
}

}  // namespace
}  // namespace morvane
