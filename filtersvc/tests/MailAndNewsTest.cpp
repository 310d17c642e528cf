// Mail and news objects through the simulated driver to the service's object handlers, on a
// machine whose adult category blocks some newsgroups and whose lists report others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filtersvc/mail/MailCounter.h"
#include "filtersvc/mail/MailFilter.h"
#include "filtersvc/mail/MailMessage.h"
#include "filtersvc/mail/NewsFilter.h"
#include "filtersvc/tests/ConnectionMachine.h"
#include "foundation/FlogFunctions.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace morvane {
namespace {

using talvolib::TcpRecord;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Lt;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using namespace testing;

constexpr int kMailReceived = talvolibp::kObjectMailReceived;
constexpr int kMailSent = talvolibp::kObjectMailSent;
constexpr int kNewsRead = talvolibp::kObjectNewsRead;
constexpr int kNewsPosted = talvolibp::kObjectNewsPosted;

// A message: the header fields, the empty line that ends them, the body.
std::string Message(const std::string& fields, const std::string& body = "Hello\r\n") {
  return fields + "\r\n" + body;
}

std::string Article(const std::string& groups, const std::string& subject = "Topic") {
  return Message("Newsgroups: " + groups +
                 "\r\nFrom: Dave <dave@news.example>\r\nSubject: " + subject + "\r\n");
}

std::string Tagged(int count, const std::string& message) {
  return "X-Morvane: " + std::to_string(count) + "\r\n" + message;
}

TEST(MailCounter, CountsTheMailsOfTheLastHour) {
  platform::testing::TempRoot root;  // resets the clock on both ends
  platform::Clock::SetNow(platform::testing::LocalTime(2026, 3, 14, 9, 0, 30));
  ResetMailCounter();
  AddMailCount(1);
  AddMailCount(1);
  platform::Clock::Advance(30min);
  AddMailCount(1);
  EXPECT_EQ(GetMailCountLastHour(), 3);

  // The service's second timer adds nothing once a second; the minutes move on with it.
  for (int second = 0; second < 29 * 60; ++second) {
    platform::Clock::Advance(1s);
    AddMailCount(0);
  }
  EXPECT_EQ(GetMailCountLastHour(), 3) << "9:59:30";
  platform::Clock::Advance(1min);
  EXPECT_EQ(GetMailCountLastHour(), 1) << "the mails of 9:00 are an hour old";

  // Without a call for hours (the machine slept): nothing older than an hour is left over.
  AddMailCount(2);
  platform::Clock::Advance(3h + 10min);
  EXPECT_EQ(GetMailCountLastHour(), 0);
  AddMailCount(1);
  EXPECT_EQ(GetMailCountLastHour(), 1);
  ResetMailCounter();
  EXPECT_EQ(GetMailCountLastHour(), 0);
}

class MailAndNewsTest : public ConnectionMachine {
 protected:
  void SetUp() override {
    ConnectionMachine::SetUp();
    if (IsSkipped()) return;
    // Reports to a receiver of the test.
    StoreBase64("FHost", "127.0.0.1");
    StopFlogFunctions();
    StartFlogFunctions();
    WriteScrambled(FiltDir.Get() + "qvadult.dat", {"R alt\\.sex", "N alt\\.games"});
    WriteLists({}, {});
    ResetMailCounter();
    connection_ = Connect(kUSAddress).id;
    ASSERT_EQ(driver_.Tcp(connection_).filters, (std::vector<int>{500, 200, 64, 900, 400, 300}));
    Separate();
    Drain(report_);
  }

  void TearDown() override {
    ResetMailCounter();
    ConnectionMachine::TearDown();
  }

  // What came out of the connection when the object of that type went in: what was sent for
  // the outgoing types, what the program received for the incoming ones; empty for none.
  std::string Deliver(int type, const std::string& message) {
    const size_t sentBefore = driver_.Tcp(connection_).sent.size();
    const size_t receivedBefore = driver_.Tcp(connection_).received.size();
    driver_.DeliverObject(connection_, {type, {message}});
    const TcpRecord record = driver_.Tcp(connection_);
    const bool outgoing = type == kMailSent || type == kNewsPosted;
    const std::vector<std::string>& way = outgoing ? record.sent : record.received;
    if (way.size() == (outgoing ? sentBefore : receivedBefore)) return "";
    return way.back();
  }

  // Report texts, without the header that names machine, user and language.
  std::vector<std::string> Reports() {
    std::vector<std::string> texts;
    for (const std::string& line : Drain(report_)) {
      const size_t user = line.find("(ALICE) (");
      const size_t text = user == std::string::npos ? user : line.find(") ", user + 9);
      texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return texts;
  }

  static std::string ContactFile(const std::string& sender) {
    const std::string path = MailDir.Get() + "(" + sender + ").txt";
    return std::filesystem::exists(path) ? platform::testing::ReadFile(path) : "(none)";
  }

  platform::testing::UdpReceiver report_{kReportPort};
  talvolib::EndpointId connection_ = 0;
};

TEST_F(MailAndNewsTest, SentMailIsLoggedCountedRecordedAndTagged) {
  const std::string first = Message(
      "From: Alice <alice@home.example>\r\nTo: Bob <bob@school.example>\r\nSubject: Homework\r\n");
  EXPECT_EQ(Deliver(kMailSent, first), Tagged(1, first)) << "the tag counts this mail";
  EXPECT_THAT(UserActivityLines(),
              ElementsAre("Email sent from Alice <alice@home.example> to Bob <bob@school.example> "
                          "Subj: Homework"));
  EXPECT_EQ(ContactFile("alice@home.example"), "bob@school.example\r\n");

  // The same recipient in other letter cases is recorded once; of a folded list of recipients
  // the first one is recorded, and the line shows the list on one line.
  const std::string again = Message(
      "From: Alice <alice@home.example>\r\nTo: BOB <BOB@School.Example>\r\nSubject: Again\r\n");
  EXPECT_EQ(Deliver(kMailSent, again), Tagged(2, again));
  const std::string folded = Message(
      "From: Alice <alice@home.example>\r\nTo: Carol <carol@home.example>,\r\n"
      " Bob <bob@school.example>\r\nSubject: Party\r\n",
      "Body\r\n\r\nwith a second paragraph\r\n");
  EXPECT_EQ(Deliver(kMailSent, folded), Tagged(3, folded));
  EXPECT_THAT(UserActivityLines(),
              ElementsAre("Email sent from Alice <alice@home.example> to BOB <BOB@School.Example> "
                          "Subj: Again",
                          "Email sent from Alice <alice@home.example> to Carol "
                          "<carol@home.example>,  Bob <bob@school.example> Subj: Party"));
  EXPECT_EQ(ContactFile("alice@home.example"), "bob@school.example\r\ncarol@home.example\r\n");

  // A sender without angle brackets has the file of the empty name.
  const std::string plain = Message("From: alice@home.example\r\nTo: Dan <dan@home.example>\r\n");
  EXPECT_EQ(Deliver(kMailSent, plain), Tagged(4, plain));
  EXPECT_EQ(ContactFile(""), "dan@home.example\r\n");

  // An hour later only the mails of the current minute count.
  platform::Clock::Advance(60min);
  EXPECT_EQ(Deliver(kMailSent, first), Tagged(1, first));
}

TEST_F(MailAndNewsTest, SentMailWithoutRecipientsIsOnlyTagged) {
  AddMailCount(2);
  for (const std::string& message :
       {Message("From: Alice <alice@home.example>\r\nSubject: Draft\r\n"),
        Message("From: Alice <alice@home.example>\r\nTo:   \r\nSubject: Draft\r\n")}) {
    EXPECT_EQ(Deliver(kMailSent, message), Tagged(2, message));
  }
  EXPECT_THAT(UserActivityLines(), IsEmpty());
  EXPECT_EQ(ContactFile("alice@home.example"), "(none)");
  EXPECT_EQ(GetMailCountLastHour(), 2);

  // Without the end of its header block a message is neither tagged nor changed.
  const std::string unended = "From: Alice <alice@home.example>\r\nTo: Bob <bob@school.example>";
  EXPECT_EQ(Deliver(kMailSent, unended), unended);
}

TEST_F(MailAndNewsTest, ReceivedMailIsLoggedOnly) {
  const std::string message = Message(
      "Return-Path: <carol@home.example>\r\nFrom: Carol <carol@home.example>\r\n"
      "To: Alice <alice@home.example>\r\nSubject: Party\r\n");
  EXPECT_EQ(Deliver(kMailReceived, message), message);
  EXPECT_THAT(UserActivityLines(),
              ElementsAre("Email received from Carol <carol@home.example> to Alice "
                          "<alice@home.example> Subj: Party"));
  EXPECT_EQ(GetMailCountLastHour(), 0);
  EXPECT_EQ(ContactFile("carol@home.example"), "(none)");

  const std::string unended = "From: Carol <carol@home.example>\r\nTo: Alice\r\n";
  EXPECT_EQ(Deliver(kMailReceived, unended), unended);
  EXPECT_THAT(UserActivityLines(), IsEmpty());
}

TEST_F(MailAndNewsTest, ArticlesReadAreBlockedByTheCategoriesAndReportedByTheNewsgroupList) {
  struct Case {
    std::string groups;
    bool blocked;
    bool reported;
  };
  const Case cases[] = {
      {"alt.sex.stories", true, false},
      {"comp.lang.c,alt.sex.stories", true, false},  // cross-posted into a blocked group
      {"alt.games.chess", false, true},
      {"comp.lang.c", false, false},
      {"comp.lang.c/alt.sex", false, false},  // the groups are tested up to their first "/"
      {"alt.sex.games/x", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    const std::string article = Article(c.groups, "About " + c.groups + ".");
    EXPECT_EQ(Deliver(kNewsRead, article), c.blocked ? "" : article);
    const std::string what =
        "(" + c.groups + ") Posted by:Dave <dave@news.example> Subj: About " + c.groups + ".";
    EXPECT_THAT(
        UserActivityLines(),
        ElementsAre((c.blocked ? "BLOCK newsgroup article: " : "Read newsgroup article: ") + what));
    if (c.reported) {
      EXPECT_THAT(Reports(), ElementsAre("NNTP Read: " + what));
    } else {
      EXPECT_THAT(Reports(), IsEmpty());
    }
  }
  EXPECT_EQ(BlockedCount, 0) << "blocked articles are not counted";

  // Dropped whatever the blocking flag says.
  talvolibp::PFObjectPtr article = talvolibp::PFObject_create(kNewsRead, 1);
  talvolibp::PFStream_write(talvolibp::PFObject_getStream(article.get(), 0),
                            Article("alt.sex.stories"));
  EXPECT_TRUE(FilterNewsRead(article.get(), false, connection_));

  // Without the end of its header block an article is not looked at.
  const std::string unended = "Newsgroups: alt.sex.stories\r\nSubject: x\r\n";
  EXPECT_EQ(Deliver(kNewsRead, unended), unended);
  UserActivityLines();
}

TEST_F(MailAndNewsTest, PostsAreLoggedAndReportedButNeverBlocked) {
  const std::string blockedGroup = Article("alt.sex.stories");
  EXPECT_EQ(Deliver(kNewsPosted, blockedGroup), blockedGroup);
  const std::string reportedGroup = Article("alt.games.chess", "Opening");
  EXPECT_EQ(Deliver(kNewsPosted, reportedGroup), reportedGroup);
  const std::string noGroups = Message("From: Dave <dave@news.example>\r\nSubject: Lost\r\n");
  EXPECT_EQ(Deliver(kNewsPosted, noGroups), noGroups);

  EXPECT_THAT(UserActivityLines(),
              ElementsAre("Posted newsgroup article: (alt.sex.stories) Subj: Topic",
                          "Posted newsgroup article: (alt.games.chess) Subj: Opening"));
  EXPECT_THAT(Reports(), ElementsAre("NNTP Post: (alt.games.chess) Posted by:Dave "
                                     "<dave@news.example> Subj: Opening"));
}

TEST_F(MailAndNewsTest, EachObjectTypeReachesItsOwnFilterAndNoOther) {
  const std::string fields =
      "Newsgroups: alt.sex.stories\r\nFrom: Alice <alice@home.example>\r\n"
      "To: Bob <bob@school.example>\r\nSubject: Same\r\n";
  const std::string message = Message(fields);
  const std::string what = "from Alice <alice@home.example> to Bob <bob@school.example> Subj: Same";
  const std::string article = "(alt.sex.stories) Posted by:Alice <alice@home.example> Subj: Same";
  EXPECT_EQ(Deliver(kMailReceived, message), message);
  EXPECT_THAT(UserActivityLines(), ElementsAre("Email received " + what));
  EXPECT_EQ(Deliver(kMailSent, message), Tagged(1, message));
  EXPECT_THAT(UserActivityLines(), ElementsAre("Email sent " + what));
  EXPECT_EQ(Deliver(kNewsRead, message), "");
  EXPECT_THAT(UserActivityLines(), ElementsAre("BLOCK newsgroup article: " + article));
  EXPECT_EQ(Deliver(kNewsPosted, message), message);
  EXPECT_THAT(UserActivityLines(),
              ElementsAre("Posted newsgroup article: (alt.sex.stories) Subj: Same"));

  // The same fields on web objects: no mail or news filter sees them.
  driver_.DeliverObject(
      connection_, {talvolibp::kObjectHttpRequest,
                    {"POST /mail HTTP/1.1", "Host: puzzles.example\r\n" + fields + "\r\n", ""}});
  driver_.DeliverObject(
      connection_, {talvolibp::kObjectHttpResponse,
                    {"HTTP/1.1 200 OK", "Content-Type: text/plain\r\n" + fields + "\r\n", "x"}});
  const TcpRecord record = driver_.Tcp(connection_);
  EXPECT_THAT(record.sent.back(), StartsWith("POST /mail HTTP/1.1\r\n"));
  EXPECT_THAT(record.received.back(), StartsWith("HTTP/1.1 200 OK\r\n"));
  for (const std::string& line : UserActivityLines()) {
    EXPECT_THAT(line, Not(AnyOf(StartsWith("Email"), HasSubstr("newsgroup article")))) << line;
  }
  EXPECT_EQ(GetMailCountLastHour(), 1);
}

TEST_F(MailAndNewsTest, UntrustedMessagesGiveOneLineOfBoundedLength) {
  // Control characters in the values, a lone CR, a NUL byte, an escape sequence.
  constexpr char kControls[] =
      "From: Eve\r<eve@evil.example>\r\nTo: a\x01"
      "b\r\nSubject: Hi\0there\x1b[2J\r\n";
  const std::string controls = Message(std::string(kControls, sizeof kControls - 1));
  EXPECT_EQ(Deliver(kMailReceived, controls), controls);
  EXPECT_THAT(UserActivityLines(),
              ElementsAre("Email received from Eve <eve@evil.example> to a b Subj: Hi there [2J"));

  // A long subject is cut, so that the line still fits a datagram of the log service.
  const std::string subject(100000, 's');
  const std::string longSubject = Message("From: Eve <eve@evil.example>\r\nSubject: " + subject +
                                          "\r\nTo: Alice <alice@home.example>\r\n");
  EXPECT_EQ(Deliver(kMailReceived, longSubject), longSubject);
  EXPECT_THAT(UserActivityLines(),
              ElementsAre(AllOf(EndsWith("Subj: " + subject.substr(0, kMaxLineValue) + "..."),
                                SizeIs(Lt(kMaxLineValue + 100)))));

  // A header block that does not end within its bound is taken as none.
  const std::string hugeHeader =
      Message("From: Eve <eve@evil.example>\r\nTo: Alice <alice@home.example>\r\nX-Pad: " +
              std::string(kMaxMessageHead, 'p') + "\r\n");
  EXPECT_EQ(Deliver(kMailReceived, hugeHeader), hugeHeader);
  EXPECT_EQ(Deliver(kMailSent, hugeHeader), hugeHeader);
  EXPECT_EQ(Deliver(kNewsRead, hugeHeader), hugeHeader);

  // Only the tag needs the end of the header block: the sent one is logged and counted.
  EXPECT_THAT(UserActivityLines(), ElementsAre(StartsWith("Email sent from Eve ")));

  // A sent mail keeps every byte after its tag: NUL bytes, bare line feeds, a second empty line.
  constexpr char kBody[] = "a\0b\n\nc\r\n\r\nd";
  const std::string binary = Message("From: Alice <alice@home.example>\r\nTo: <bob@x.example>\r\n",
                                     std::string(kBody, sizeof kBody - 1));
  EXPECT_EQ(Deliver(kMailSent, binary), Tagged(2, binary));
  UserActivityLines();
}

TEST_F(MailAndNewsTest, AddressesThatWouldNameAnotherFileOrAddLinesAreNotRecorded) {
  struct Case {
    const char* from;
    const char* to;
  };
  ResetDebugLog();
  const Case cases[] = {
      {"<../../etc/alice>", "<bob@x.example>"},                // a folder in the sender
      {"<alice\x01@home.example>", "<bob@x.example>"},         // a control character
      {"<alice@home.example>", "<bob@x.example\rmallory@x>"},  // a line break in the recipient
      {"<alice@home.example>", "<bob@x.example\x7f>"},         // DEL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + std::string(" ") + c.to);
    const std::string message =
        Message(std::string("From: ") + c.from + "\r\nTo: " + c.to + "\r\nSubject: x\r\n");
    EXPECT_EQ(Deliver(kMailSent, message).find("X-Morvane: "), 0u);
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(").txt") != std::string::npos) files.push_back(entry.path().string());
  }
  EXPECT_THAT(files, IsEmpty());
  EXPECT_THAT(UserActivityLines(), SizeIs(std::size(cases)));
  EXPECT_THAT(DebugLines(), IsEmpty()) << "not recording them is no error";

  // Too long for a file name, and too long for a mail address.
  const std::string longSender = "<" + std::string(250, 'a') + ">";
  const std::string longRecipient = "<" + std::string(255, 'b') + ">";
  Deliver(kMailSent, Message("From: " + longSender + "\r\nTo: <bob@x.example>\r\n"));
  Deliver(kMailSent, Message("From: <alice@home.example>\r\nTo: " + longRecipient + "\r\n"));
  EXPECT_EQ(ContactFile("alice@home.example"), "(none)");
  // The longest that fit.
  const std::string sender(249, 'a'), recipient(254, 'b');
  Deliver(kMailSent, Message("From: <" + sender + ">\r\nTo: <" + recipient + ">\r\n"));
  EXPECT_EQ(ContactFile(sender), recipient + "\r\n");
}

TEST_F(MailAndNewsTest, MailGoesOnTaggedWhenItsContactCannotBeWritten) {
  ResetDebugLog();
  const std::string mailDir = MailDir.Get().substr(0, MailDir.Get().size() - 1);
  std::filesystem::remove_all(mailDir);
  root_.WriteFile(mailDir.substr(root_.Path().size()), "not a folder");

  const std::string message =
      Message("From: Alice <alice@home.example>\r\nTo: Bob <bob@school.example>\r\n");
  EXPECT_EQ(Deliver(kMailSent, message), Tagged(1, message));
  EXPECT_THAT(UserActivityLines(), SizeIs(1));
  EXPECT_THAT(DebugLines(),
              Contains("Could not record a mail contact of Alice <alice@home.example>"));
}

TEST_F(MailAndNewsTest, MailsOfOneSenderOnManyThreadsAtOnce) {
  // As the protocol library's threads call the filter: every thread sends to the same
  // recipients in the same order, so that new recipients of one sender meet at once.
  constexpr int kThreads = 8;
  constexpr int kMails = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int mail = 0; mail < kMails; ++mail) {
        talvolibp::PFObjectPtr object = talvolibp::PFObject_create(kMailSent, 1);
        talvolibp::PFStream_write(
            talvolibp::PFObject_getStream(object.get(), 0),
            Message("From: <alice@home.example>\r\nTo: <r" + std::to_string(mail) + "@x>\r\n"));
        EXPECT_FALSE(FilterMailSent(object.get(), true, connection_));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(GetMailCountLastHour(), kThreads * kMails);
  TStringList lines;
  SetListText(lines, ContactFile("alice@home.example"));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), size_t{kMails});
  EXPECT_THAT(lines, SizeIs(kMails)) << "each recipient once";
  Drain(activity_);
}

}  // namespace
}  // namespace morvane
