/*
 * Checks how the lines of a filter list file are filed: the kind letter, an optional "!", the
 * machine prefix and the file's path decide which list an entry joins and which category it
 * carries. Filed runs one file through FileLists and compares the Dump output, one "List:entry"
 * text per entry. Control lines are only recorded into a TListControls while filing;
 * ApplyListControls later writes them to the settings key and to WantedFTI, and the validity line
 * goes to the console channel. ControlLineTest supplies the settings key, folders, UDP console and
 * fixed clock that these control lines need.
 */
#include "filtersvc/lists/FilterListFile.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterStoreTesting.h"
#include "foundation/CompressStuff.h"
#include "foundation/DateTimeText.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::Dump;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FileLists;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The file decides the category: entries from QVAdult carry "Adults Only", entries from QVBlock
// carry "Immediate", and QVAllow sends its entries to the allowed lists.
const std::string kAdult = "/data/Filt/QVAdult.dat";
const std::string kAllow = "/data/User/QVAllow.dat";
const std::string kBlock = "/data/User/QVBlock.dat";
const std::string kCustom = "/data/Custom/Custom.dat";
// Machine prefixes on lines are matched against this id without regard to case.
const std::string kThisMachine = "ABC123";

class MachineIDScope {
 public:
  explicit MachineIDScope(const std::string& id) { MachineID.Set(id); }
  // The id is reset to empty on exit so no later test sees this machine.
  ~MachineIDScope() { MachineID.Set(""); }
};

std::vector<std::string> Filed(const std::string& path, const std::string& text) {
  return Dump(*FileLists({{path, text}}));
}

struct LineCase {
  // The paths are held by reference, which relies on the namespace constants outliving every case
  // table.
  const std::string& path;
  std::string line;
  std::vector<std::string> filed;
};

TEST(FilterListFileTest, EachLineGoesToTheListItsKindAndFileSay) {
  MachineIDScope machine(kThisMachine);
  const std::vector<LineCase> cases = {
      // Host patterns: 4 characters or more outside the allow list, 3 or more in it.
      {kAdult, "R porn", {"BlockedHostPatterns:porn|Adults Only"}},
      {kAdult, "R sex", {}},
      {kAllow, "R sex", {"AllowedHostPatterns:sex"}},
      {kAllow, "!R sex", {}},
      {kAdult, "!R sexy", {"AllowedHostPatterns:sexy"}},
      // Comments and the length rules.
      {kAdult, "M example.com # since May", {"BlockedDomains:example.com|Adults Only"}},
      {kAdult, "U abc#def", {"URLPatterns:abc|Adults Only"}},
      {kAdult, "U ab#cdef", {}},
      {kAdult, "#M example.com", {}},
      {kAdult, "abcd", {}},
      {kAdult, "Q example.com", {}},
      {kAdult, "M ab", {}},
      {kAdult, "R one two three four", {"BlockedHostPatterns:four|Adults Only"}},
      // A single word is a domain ending.
      {kAdult, "example.com", {"BlockedDomainEndings:moc.elpmaxe|Adults Only"}},
      {kAllow, "example.com", {"AllowedDomainEndings:moc.elpmaxe"}},
      {kAdult, "E .com", {"BlockedDomainEndings:moc.|Adults Only"}},
      {kAdult, "E com", {}},
      {kAdult, "!E com", {"AllowedDomainEndings:moc"}},
      // Bare addresses only in the allow and block lists.
      {kBlock, "10.1.2.3", {"BlockedAddresses:10.1.2.3"}},
      {kAllow, "10.1.2.3 # office", {"AllowedAddresses:10.1.2.3"}},
      {kAdult, "10.1.2.3", {}},
      {kAdult, "!A 10.1.2.3", {"AllowedAddresses:10.1.2.3"}},
      {kAdult, "A 10.1.2.3", {"BlockedAddresses:10.1.2.3"}},
      // Bracket lines.
      {kAdult, "{bad words}", {"PageTexts:bad words"}},
      {kAdult, "[bad words] more", {"PageTexts:bad words"}},
      {kAdult, "[badwords", {"PageTexts:"}},
      // The other kinds, in any case.
      {kAdult, "m Example.COM", {"BlockedDomains:Example.COM|Adults Only"}},
      {kBlock, "M example.com", {"BlockedDomains:example.com|Immediate"}},
      {kAdult, "!M example.com", {"AllowedDomains:example.com"}},
      {kAdult, "P tool.exe", {"BlockedPrograms:tool.exe"}},
      {kAllow, "P tool.exe", {"BypassPrograms:tool.exe"}},
      {kAdult, "!p tool.exe", {"BypassPrograms:tool.exe"}},
      {kAdult, "H spy.exe", {"FlaggedPrograms:spy.exe"}},
      {kAdult, "N alt.binaries", {"NewsgroupPatterns:alt.binaries"}},
      {kAdult,
       "F word",
       {"WordPatterns:word\x97"
        "32"}},
      {kCustom, "F word", {"WordPatterns:word"}},
      {kAdult,
       "bu bing.com=bing.com&adlt=strict",
       {"SearchRewrites:bing.com=bing.com&adlt=strict"}},
      // Without a category file an entry has no separator: an empty pattern, a host never hit.
      {kCustom, "R porn", {"BlockedHostPatterns:|"}},
      {kCustom, "M example.com", {}},
      // Lines for one machine.
      {kAdult, "ABC123 M example.org", {"BlockedDomains:example.org|Adults Only"}},
      {kAdult, "abc123 m example.org", {"BlockedDomains:example.org|Adults Only"}},
      {kAdult, "XYZ789 M example.org", {}},
      {kAdult, "ABC123 example.org", {}},
  };
  // The path and line are streamed with each failure, because the same line can file differently
  // in another file.
  for (const LineCase& c : cases) {
    EXPECT_THAT(Filed(c.path, c.line), ElementsAreArray(c.filed)) << c.path << ": " << c.line;
  }
}

TEST(FilterListFileTest, LinesEndAtEachBreakAndTheTextAtAZeroByte) {
  // Lines break at "\r", "\r\n" or "\n", and empty lines file nothing. Filing ends at the zero
  // byte, so d.example must be missing.
  const char kText[] = "M a.example\rM b.example\r\n\nM c.example\0M d.example";
  EXPECT_THAT(
      Filed(kAdult, std::string(kText, sizeof kText - 1)),
      ElementsAre("BlockedDomains:a.example|Adults Only", "BlockedDomains:b.example|Adults Only",
                  "BlockedDomains:c.example|Adults Only"));
}

TEST(FilterListFileTest, AFileReadInSmallChunksFilesWhatItsWholeTextFiles) {
  MachineIDScope machine(kThisMachine);
  std::string text = "M a.example\rR porn\r\n\n{page text}\r\nexample.com\r\n";
  for (int i = 0; i < 300; ++i) {
    // The generated lines alternate between machine-prefixed host lines and U lines, and mix "\n"
    // with "\r\n", so chunk boundaries land in many different places.
    text += (i % 2 ? "U path" : "ABC123 m host") + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
  }
  // The length 21 keeps the zero byte and the line after it, so chunked reading must also stop at
  // the zero.
  text += std::string("F last\0M after.zero\r\n", 21);
  platform::testing::TempRoot root;
  root.WriteFile("list.dat", EncodeDataBytes(text));

  // Each chunk size must give exactly the Dump of the whole text filed at once.
  for (size_t chunk : {1, 7, 64}) {
    TFilterListsBuilder lists;
    TListControls controls;
    FileFilterListFile(kAdult, DataFileLines(root.Path() + "list.dat", chunk), lists, controls);
    EXPECT_EQ(Dump(*std::move(lists).Build()), Filed(kAdult, text)) << chunk;
  }
}

TEST(FilterListFileTest, FileOrderIsKeptAndSortedListsHoldEachTextOnce) {
  EXPECT_THAT(
      Filed(kBlock,
            "R second\nR first\nM b.example\nM a.example\nM B.EXAMPLE\n"
            "BU b=2\nBU A=1\nBU a=1\nBU c=4\nA 10.0.0.2\nA 10.0.0.1\nA 10.0.0.2\n"),
      ElementsAre("BlockedAddresses:10.0.0.2", "BlockedAddresses:10.0.0.1",
                  "BlockedHostPatterns:second|Immediate", "BlockedHostPatterns:first|Immediate",
                  "BlockedDomains:b.example|Immediate", "BlockedDomains:a.example|Immediate",
                  "SearchRewrites:A=1", "SearchRewrites:b=2", "SearchRewrites:c=4"));
}

TEST(FilterListFileTest, ASeparatorInsideAValueSplitsTheEntryThere) {
  // The text after the separator byte inside the value takes the place of the category. The same
  // line gives an empty category in the adult file but a named one in the custom file.
  EXPECT_THAT(Filed(kAdult,
                    "M odd.example\x97"
                    "64"),
              ElementsAre("BlockedDomains:odd.example|"));
  EXPECT_THAT(Filed(kCustom,
                    "M odd.example\x97"
                    "64"),
              ElementsAre("BlockedDomains:odd.example|Possible Malicious/Fraud"));
}

// A private machine whose console channel comes to the test, on 15 May 2024 at 10:30.
class ControlLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the settings key and folders must exist before the debug file and the
    // console port are written, and the logger must start after the port is stored.
    StartSettingsKey();
    InitFolders();
    // The config folder lies under root_, so its root prefix is cut off to give the relative path
    // that WriteFile expects.
    root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                    Variant(EncodeScrambledInt(console_.Port())));
    StartLoggerUDP();
    platform::Clock::SetNow(platform::testing::LocalTime(2024, 5, 15, 10, 30, 0));
  }
  void TearDown() override {
    StopLoggerUDP();
    // WantedFTI is a global that tests change, so it is put back to 30, the value checked before
    // any control is applied.
    WantedFTI = 30;
  }

  std::vector<std::string> ConsoleLines() {
    std::vector<std::string> lines;
    // Datagrams are gzip-compressed. The loop stops after 300ms with none, so a line that never
    // comes costs the wait instead of hanging.
    while (std::optional<std::string> datagram = console_.Receive(300ms)) {
      lines.push_back(GzipDecompress(*datagram));
    }
    return lines;
  }
  // The typed Variant passed in sets the type and the default of the read.
  static Variant Stored(const char* name, const Variant& typed) {
    return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, typed);
  }
  static std::string StoredText(const char* name) { return Stored(name, Variant("")).AsString(); }

  platform::testing::TempRoot root_;
  platform::testing::UdpReceiver console_;
  // The machine id is set for every test in this fixture.
  MachineIDScope machine_{kThisMachine};
};

TEST_F(ControlLineTest, ValidityLineShowsItsDateOrTenDaysFromNow) {
  using platform::testing::LocalTime;
  // Both X lines count toward the 3 definitions. The second has no valid date, so it falls back to
  // 10 days after 15 May 2024 10:30, which gives 25 May at 10:30.
  FileLists({{kAdult, "X 20251231\r\nM a.example\r\nx 2025AB31\r\n"}});
  const std::string prefix = "Filter (QVAdult) contains 3 pattern definitions and is valid until ";
  std::vector<std::string> lines = ConsoleLines();
  ASSERT_EQ(lines.size(), 2u);
  // The date alone, in the short form the system's date and time texts begin with.
  ASSERT_THAT(lines[0], StartsWith(prefix));
  const std::string date = lines[0].substr(prefix.size());
  EXPECT_THAT(date, HasSubstr("31"));
  EXPECT_THAT(DateTimeToStr(LocalTime(2025, 12, 31, 0, 0, 0)), StartsWith(date + " "));
  // Ten days on, with the time of day.
  EXPECT_EQ(lines[1], prefix + DateTimeToStr(LocalTime(2024, 5, 25, 10, 30, 0)));
}

TEST_F(ControlLineTest, SwitchesFollowOnlyThisMachinesLinesInFileOrder) {
  TListControls controls;
  FileLists({{kAdult,
              "FCP20ABC123 TRUE\nFSD20ABC123 true\nFSD20ABC123 yes\nFCU20XYZ789 true\n"
              "FSS20 true\nabc123 FSS20ABC123 true\n"}},
            &controls);
  // FCP turns on the process report, and "TRUE" counts in any case. For FSD the later line wins,
  // and "yes" counts as false. The FCU line is for another machine, and the FSS line without an id
  // is skipped, so only the prefixed FSS line applies.
  const TReportSwitches switches = SwitchesAfter(controls, {});
  EXPECT_TRUE(switches.ProcessReportOn);
  EXPECT_FALSE(switches.DNSReportOn);
  EXPECT_FALSE(switches.UserReportOn);
  EXPECT_TRUE(switches.SearchReportOn);
  // A switch that no line names keeps its value.
  TReportSwitches allOn{true, true, true, true};
  EXPECT_TRUE(SwitchesAfter({}, allOn).UserReportOn);

  // No machine id known: no line is meant for this machine.
  MachineIDScope unknown("");
  TListControls none;
  FileLists({{kAdult, "FCP20 false\n"}}, &none);
  EXPECT_TRUE(none.empty());
}

TEST_F(ControlLineTest, ReportSettingsAreWrittenWhenAppliedWithTheirDefaultsForNonNumbers) {
  TListControls controls;
  // FLH sets the report host, FLP the port and FTM the timer interval in minutes.
  FileLists({{kAdult, "FLH20ABC123 reports.kelderan.example\nFLP20ABC123 6100\nFTM20ABC123 120\n"}},
            &controls);
  // Filing only records them.
  EXPECT_EQ(StoredText("FHost"), "");
  EXPECT_EQ(WantedFTI, 30);
  ApplyListControls(controls);
  EXPECT_EQ(DecodeBase64(StoredText("FHost")), "reports.kelderan.example");
  EXPECT_EQ(DecodeScrambledInt(StoredText("FPort")), 6100);
  EXPECT_EQ(Stored("FTI", Variant(0)).AsInteger(), 120);
  EXPECT_EQ(WantedFTI, 120);

  // Values shorter than three characters are skipped like any other line's.
  controls.clear();
  // "port" is no number, so the port falls back to 6016. "5" is too short and skipped, which
  // leaves "soon" to set the default interval of 15.
  FileLists({{kAdult, "FLP20ABC123 port\nFTM20ABC123 soon\nFTM20ABC123 5\n"}}, &controls);
  ApplyListControls(controls);
  EXPECT_EQ(DecodeScrambledInt(StoredText("FPort")), 6016);
  EXPECT_EQ(Stored("FTI", Variant(0)).AsInteger(), 15);
  EXPECT_EQ(WantedFTI, 15);
  EXPECT_THAT(ConsoleLines(), ElementsAre("Timer interval: 120", "Timer interval: 15"));

  // A period no timer can keep changes nothing.
  for (const char* minutes : {"000", "-001", "-2147483648", "2147483647", "35792"}) {
    controls.clear();
    FileLists({{kAdult, std::string("FTM20ABC123 ") + minutes + "\n"}}, &controls);
    ApplyListControls(controls);
    EXPECT_EQ(Stored("FTI", Variant(0)).AsInteger(), 15) << minutes;
    EXPECT_EQ(WantedFTI, 15) << minutes;
  }
  controls.clear();
  FileLists({{kAdult, "FTM20ABC123 35791\n"}}, &controls);
  ApplyListControls(controls);
  EXPECT_EQ(WantedFTI, 35791);
  EXPECT_THAT(ConsoleLines(), ElementsAre("Timer interval: 35791"));
}

}  // namespace
}  // namespace morvane
