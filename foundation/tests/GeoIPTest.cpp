/*
 * Tests TGeoIP against country databases laid out as a binary search tree of six-byte records,
 * each made of two little-endian 24-bit links. A walk starts at record 0 and takes link 0 or link
 * 1 by each address bit, from bit 31 down. A link at or above 0xFFFF00 ends the walk as a leaf
 * whose offset indexes the country code and name tables, and any other link names the next record.
 * Record and TreeBuilder produce these bytes, and the fixture writes them to a temporary file and
 * opens it. The tests cover lookups, the tables, parsing of address text, damaged files, the tree
 * check, walks from a given record, reopening, lookups on threads during a reopen, and an
 * installed database.
 */
#include "foundation/GeoIP.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// Links from this value up are leaves, and a leaf's country index is the link minus this value.
constexpr uint32_t kCountryBegin = 0xFFFF00;
constexpr int kUS = 225;
constexpr int kDE = 56;
constexpr int kFR = 74;
constexpr int kJP = 111;
constexpr int kAQ = 12;

// For example, Leaf(225) is 0xFFFFE1.
uint32_t Leaf(int index) {
  return kCountryBegin + static_cast<uint32_t>(index);
}

// One record: two little-endian 24-bit links.
std::string Record(uint32_t link0, uint32_t link1) {
  std::string bytes;
  for (uint32_t link : {link0, link1}) {
    // The low byte comes first, so 0xFFFFE1 is written as E1 FF FF.
    for (int shift = 0; shift < 24; shift += 8) bytes += static_cast<char>((link >> shift) & 0xFF);
  }
  return bytes;
}

// A country tree built from networks; a later, longer network refines an earlier one.
class TreeBuilder {
 public:
  TreeBuilder& Add(const char* network, int length, int index) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, network, &parsed), 1) << network;
    const uint32_t address = ntohl(parsed.s_addr);
    uint32_t record = 0;
    for (int depth = 0; depth < length; ++depth) {
      // Depth 0 tests bit 31, the highest bit of the address.
      const int side = (address >> (31 - depth)) & 1;
      uint32_t& link = records_[record][side];
      if (depth == length - 1) {
        link = Leaf(index);
      } else if (link >= kCountryBegin) {
        const uint32_t inherited = link;
        link = static_cast<uint32_t>(records_.size());
        records_.push_back({inherited, inherited});
      }
      // The link is read again by index because push_back may have moved the storage that `link`
      // refers to; after the last depth this holds the leaf, and the loop ends.
      record = records_[record][side];
    }
    return *this;
  }

  std::string Bytes() const {
    std::string bytes;
    for (const auto& links : records_) bytes += Record(links[0], links[1]);
    return bytes;
  }

 private:
  std::vector<std::array<uint32_t, 2>> records_{{Leaf(0), Leaf(0)}};
};

// Records 0 to 31 each lead to the next; record 32 would be a leaf, but the walk has used all
// 32 bits before it gets there.
std::string ChainPastBitZero() {
  std::string bytes;
  for (uint32_t record = 1; record <= 32; ++record) bytes += Record(record, record);
  return bytes + Record(Leaf(kUS), Leaf(kUS));
}

class GeoIPTest : public ::testing::Test {
 protected:
  // Writes the bytes under the temporary root and returns the full path, using ip58.dat unless
  // another name is given.
  std::string Write(const std::string& bytes, const std::string& name = "ip58.dat") {
    root_.WriteFile(name, bytes);
    return root_.Path() + name;
  }
  void Open(const std::string& bytes) { geo_.OpenDatabase(Write(bytes)); }

  platform::testing::TempRoot root_;
  TGeoIP geo_;
};

TEST_F(GeoIPTest, RootLeafCoversTheWholeLowerHalf) {
  // Root link 0 is a leaf covering the lower half; link 1 names record 1, whose two leaves give
  // France to the whole upper half.
  Open(Record(Leaf(kUS), 1) + Record(Leaf(kFR), Leaf(kFR)));
  for (const char* address : {"0.0.0.0", "1.2.3.4", "127.255.255.255"}) {
    EXPECT_EQ(geo_.GetCountryCode(address), "US") << address;
    EXPECT_EQ(geo_.GetCountryName(address), "United States") << address;
  }
  EXPECT_EQ(geo_.GetCountryCode("128.0.0.0"), "FR");
  EXPECT_EQ(geo_.GetCountryName("255.255.255.255"), "France");
}

TEST_F(GeoIPTest, NetworksAndSingleAddressesGetTheirOwnCountry) {
  Open(TreeBuilder()
           .Add("10.0.0.0", 8, kDE)
           .Add("10.1.2.3", 32, kFR)
           .Add("255.255.255.255", 32, kJP)
           .Bytes());
  const struct {
    const char* address;
    const char* code;
  } cases[] = {
      {"10.0.0.0", "DE"},      {"10.1.2.2", "DE"},        {"10.1.2.3", "FR"},
      {"10.1.2.4", "DE"},      {"10.255.255.255", "DE"},  {"11.0.0.0", "??"},
      {"9.255.255.255", "??"}, {"255.255.255.255", "JP"}, {"255.255.255.254", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(geo_.GetCountryCode(c.address), c.code) << c.address;
  // The unknown country has an empty name.
  EXPECT_EQ(geo_.GetCountryName("11.0.0.0"), "");
}

TEST_F(GeoIPTest, LeavesIndexTheCodeAndNameTables) {
  const struct {
    int index;
    const char* code;
    const char* name;
  } cases[] = {
      {0, "??", ""},
      {1, "AP", "Asia/Pacific Region"},
      {44, "CI", "Cote D'Ivoire"},
      {kDE, "DE", "Germany"},
      {kUS, "US", "United States"},
      {244, "A1", "Anonymous Proxy"},
      {245, "A2", "Satellite Provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Each case reopens a one-record database whose two links are the same leaf, so any address
    // yields that index.
    Open(Record(Leaf(c.index), Leaf(c.index)));
    EXPECT_EQ(geo_.GetCountryCode("1.2.3.4"), c.code);
    EXPECT_EQ(geo_.GetCountryName("1.2.3.4"), c.name);
  }
}

TEST_F(GeoIPTest, AddressTextsAreCheckedAndInvalidOnesLookedUpAsZero) {
  // Only 0.0.0.0 itself is Antarctica, so a text read as 0 shows.
  Open(TreeBuilder()
           .Add("0.0.0.0", 1, kUS)
           .Add("128.0.0.0", 1, kUS)
           .Add("0.0.0.0", 32, kAQ)
           .Bytes());
  // Leading zeros read as decimal (010 is 10) and spaces or tabs around the parts are accepted,
  // while signs, hex, a port, a part above 255 and a wrong number of parts are refused.
  const struct {
    const char* text;
    bool valid;
    uint32_t number;
  } cases[] = {
      {"1.2.3.4", true, 0x01020304},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", true, 0},
      {"010.001.0.00255", true, 0x0A0100FF},
      {" 192 . 168\t.0. 1 ", true, 0xC0A80001},
      {"256.1.1.1", false, 0},
      {"1.2.3.256", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.a.4", false, 0},
      {"1..3.4", false, 0},
      {"1.2.3.", false, 0},
      {"+1.2.3.4", false, 0},
      {"-1.2.3.4", false, 0},
      {"0x1.2.3.4", false, 0},
      {"1.2.3.4:80", false, 0},
      {"4294967297.0.0.1", false, 0},
      {"::1", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TGeoIP::IsValidIPAddress(c.text), c.valid);
    EXPECT_EQ(TGeoIP::IPToNumber(c.text), c.number);
    // An invalid text is looked up as number 0 and so answers Antarctica.
    EXPECT_EQ(geo_.GetCountryCode(c.text), c.number == 0 ? "AQ" : "US");
  }
}

TEST_F(GeoIPTest, DamagedDatabasesAnswerUnknownWithoutLeavingTheFile) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"leaf beyond the tables", Record(Leaf(246), Leaf(246))},
      {"largest leaf", Record(Leaf(255), Leaf(255))},
      {"link past the end", Record(1, 1)},
      {"highest record number", Record(kCountryBegin - 1, kCountryBegin - 1)},
      {"last record cut short", Record(1, 1) + Record(Leaf(kUS), Leaf(kUS)).substr(0, 5)},
      {"loop that never reaches a leaf", Record(0, 0)},
      {"chain one record longer than the address", ChainPastBitZero()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damaged case must answer unknown for all three addresses: a link or leaf that points
    // outside the file or the tables (Leaf(246) lies past the last table row, 245), a cut record,
    // a loop, or a chain longer than 32 bits.
    Open(c.bytes);
    for (const char* address : {"0.0.0.0", "1.2.3.4", "255.255.255.255"}) {
      EXPECT_EQ(geo_.GetCountryCode(address), "??") << address;
      EXPECT_EQ(geo_.GetCountryName(address), "") << address;
    }
  }
}

// The cases show that bytes are refused when the root record is cut short, names a record past the
// end, or holds a leaf beyond the tables, while bytes after the tree are ignored.
TEST(GeoIPSearchTreeTest, OnlyBytesWhoseRootLeadsSomewhereServe) {
  const struct {
    const char* what;
    std::string bytes;
    bool serves;
  } cases[] = {
      {"built tree", TreeBuilder().Add("8.0.0.0", 8, kUS).Add("9.0.0.0", 8, kDE).Bytes(), true},
      {"root of two leaves", Record(Leaf(kJP), Leaf(0)), true},
      {"trailing bytes after the tree", Record(Leaf(kJP), Leaf(kFR)) + "\xff\xff\xff\x01", true},
      {"empty", "", false},
      {"root cut short", Record(Leaf(kJP), Leaf(kJP)).substr(0, 5), false},
      {"link past the end", Record(1, Leaf(kUS)), false},
      {"leaf beyond the tables", Record(Leaf(kUS), Leaf(246)), false},
      {"error page", "<html><body>404 Not Found</body></html>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TGeoIP::HasSearchTree(c.bytes), c.serves) << c.what;
  }
}

TEST_F(GeoIPTest, SeekCountryWalksFromTheGivenRecordAndBit) {
  Open(TreeBuilder()
           .Add("0.0.0.0", 1, kUS)
           .Add("128.0.0.0", 2, kDE)
           .Add("192.0.0.0", 2, kFR)
           .Bytes());
  // The tree built here has record 1 holding Germany and France. Starting at bit 31, 0x40000000
  // has bit 31 clear and ends at the root's US leaf, while 0xC0000000 takes record 1 and then bit
  // 30, giving France.
  EXPECT_EQ(geo_.SeekCountry(0, 31, 0x40000000), kUS);
  EXPECT_EQ(geo_.SeekCountry(0, 31, 0xC0000000), kFR);
  // Record 1 is the upper half's node; starting there at bit 0 tests only the lowest bit.
  EXPECT_EQ(geo_.SeekCountry(1, 0, 0), kDE);
  EXPECT_EQ(geo_.SeekCountry(1, 0, 1), kFR);
  // A start bit outside 0 to 31 answers 0.
  EXPECT_EQ(geo_.SeekCountry(0, 32, 0), 0);
  EXPECT_EQ(geo_.SeekCountry(0, -1, 0), 0);
}

TEST_F(GeoIPTest, OpeningReplacesAndAFailedOpenLeavesNoDatabase) {
  EXPECT_EQ(geo_.GetCountryCode("1.2.3.4"), "??");  // nothing open yet

  Open(Record(Leaf(kUS), Leaf(kUS)));
  EXPECT_EQ(geo_.GetCountryCode("1.2.3.4"), "US");
  Open(Record(Leaf(kDE), Leaf(kDE)));
  EXPECT_EQ(geo_.GetCountryCode("1.2.3.4"), "DE");

  try {
    geo_.OpenDatabase(root_.Path() + "missing.dat");
    FAIL() << "no error for a missing file";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find("missing.dat"), std::string::npos);
  }
  EXPECT_EQ(geo_.GetCountryCode("1.2.3.4"), "??");

  Open(Record(Leaf(kUS), Leaf(kUS)));
  // A directory with a .dat name also fails to open and likewise drops the database that was open.
  ASSERT_EQ(::mkdir((root_.Path() + "folder.dat").c_str(), 0755), 0);
  EXPECT_THROW(geo_.OpenDatabase(root_.Path() + "folder.dat"), std::system_error);
  EXPECT_EQ(geo_.GetCountryCode("1.2.3.4"), "??");
}

// Lookups on many threads while the database is replaced: every answer comes whole from the
// old or the new database, never from neither.
TEST_F(GeoIPTest, LookupsOnManyThreadsDuringReopen) {
  const std::string first = Write(TreeBuilder()
                                      .Add("0.0.0.0", 1, kUS)
                                      .Add("128.0.0.0", 1, kUS)
                                      .Add("10.1.2.3", 32, kFR)
                                      .Bytes(),
                                  "first.dat");
  const std::string second = Write(TreeBuilder()
                                       .Add("0.0.0.0", 1, kDE)
                                       .Add("128.0.0.0", 1, kDE)
                                       .Add("10.1.2.3", 32, kFR)
                                       .Bytes(),
                                   "second.dat");
  geo_.OpenDatabase(first);

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (geo_.GetCountryCode("10.1.2.3") != "FR") ++wrong;
        const std::string other = geo_.GetCountryName("200.1.2.3");
        if (other != "United States" && other != "Germany") ++wrong;
      }
    });
  }
  // The 200 opens alternate between the files, starting with the second, while the eight readers
  // run.
  for (int i = 0; i < 200; ++i) geo_.OpenDatabase(i % 2 ? first : second);
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Debian's legacy country database, when the machine has it.
TEST(GeoIPInstalledDatabaseTest, WellKnownAddressesResolveToTheirCountry) {
  const std::string path = "/usr/share/GeoIP/GeoIP.dat";
  struct stat info {};
  // Skipped when the file is absent.
  if (::stat(path.c_str(), &info) != 0) GTEST_SKIP() << path << " is not installed";

  TGeoIP geo;
  geo.OpenDatabase(path);
  // Each address accepts a set of codes, which for some includes a regional code beside the
  // country.
  const struct {
    const char* address;
    std::set<std::string> plausible;
  } cases[] = {
      {"8.8.8.8", {"US"}},              // Google's public resolver
      {"18.9.22.69", {"US"}},           // MIT
      {"193.0.6.139", {"NL", "EU"}},    // RIPE NCC, Amsterdam
      {"202.12.29.20", {"AU", "AP"}},   // APNIC, Brisbane
      {"200.160.2.3", {"BR"}},          // NIC.br
      {"130.149.7.201", {"DE", "EU"}},  // TU Berlin
  };
  for (const auto& c : cases) {
    const std::string code = geo.GetCountryCode(c.address);
    EXPECT_TRUE(c.plausible.count(code)) << c.address << " gave " << code;
    EXPECT_FALSE(geo.GetCountryName(c.address).empty()) << c.address;
  }
}

}  // namespace
}  // namespace morvane
