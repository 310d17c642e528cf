// The installed filter service tried as a child with a terminal would try it: ordinary users'
// programs on this machine, real clients against real servers of the test network, and the
// service killed outright. Nothing of theirs may reach a server unjudged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/suspend/SuspendCommand.h"
#include "filtersvc/tests/InstalledFilterService.h"
#include "foundation/GzipMember.h"
#include "netfilter/linux/NftTable.h"
#include "netfilter/tls/TrustStore.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/SocketAs.h"
#include "platform/testing/TlsOrigin.h"
#include "platform/testing/UdpSend.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::DnsRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::uint16_t kRawPort = 8080;  // always filtered

// A server on the origin's address that keeps every byte it is sent and answers each
// connection's first bytes with a short page, then closes.
class RecordingOrigin {
 public:
  RecordingOrigin() {
    listener_ = platform::FileDescriptor(socket(AF_INET, SOCK_STREAM, 0));
    const int on = 1;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kRawPort);
    inet_pton(AF_INET, kOrigin, &address.sin_addr);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.get(), 64) != 0) {
      return;
    }
    serving_ = std::thread([this] { Serve(); });
  }
  ~RecordingOrigin() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
  }
  bool Serving() const { return serving_.joinable(); }
  std::string Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      platform::FileDescriptor connection(accept(listener_.get(), nullptr, nullptr));
      if (!connection.valid()) continue;
      pollfd in{connection.get(), POLLIN, 0};
      char buffer[4096];
      ssize_t size = 0;
      while (poll(&in, 1, 500) > 0 && (size = read(connection.get(), buffer, sizeof buffer)) > 0) {
        {
          std::lock_guard lock(mutex_);
          received_.append(buffer, static_cast<std::size_t>(size));
        }
        constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";
        if (write(connection.get(), kAnswer.data(), kAnswer.size()) < 0) break;
      }
    }
  }

  platform::FileDescriptor listener_;
  std::thread serving_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;  // guarded by mutex_
};

// Sends the bytes as they are, and that many "h" after them, from an ordinary account to the
// origin's port and gives what came back before the connection closed (or five quiet seconds
// passed).
ProgramResult SendAsUser(const std::string& bytes, std::size_t padding = 0,
                         std::uint16_t port = kRawPort) {
  static const char* const kClient =
      "use Socket;"
      "socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\";"
      "connect($s, pack_sockaddr_in($ARGV[1], inet_aton($ARGV[0]))) or die \"connect: $!\\n\";"
      "syswrite($s, pack('H*', $ARGV[2]) . ('h' x ($ARGV[3] // 0)));"
      "my $in = ''; vec($in, fileno($s), 1) = 1; my $out = '';"
      "while (select(my $r = $in, undef, undef, 5)) {"
      "  my $n = sysread($s, my $b, 65536); last unless $n; $out .= $b; }"
      "print $out;";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kHex[c >> 4], kHex[c & 15]};
  return RunAsUser({"/usr/bin/perl", "-e", kClient, kOrigin, std::to_string(port), hex,
                    std::to_string(padding)});
}

// The C library's resolver as an ordinary user's program uses it, asking the name server of
// resolvConf (a file that takes the place of /etc/resolv.conf for it alone): "address STREAM name"
// lines of the name's IPv4 addresses.
ProgramResult ResolveAsUser(const std::string& name, const std::string& resolvConf) {
  return platform::testing::RunProgram(
      "/usr/bin/unshare",
      {"--mount", "/bin/sh", "-c",
       "mount --bind \"$0\" /etc/resolv.conf && exec setpriv --reuid=1000 --regid=1000 "
       "--clear-groups getent ahostsv4 \"$1\"",
       resolvConf, name},
      {}, 60s);
}

// Sends the bytes to address:port in one datagram from a program (of root, or of an ordinary
// user) that closes its socket at once; a refused send ends it with "send: " and the reason.
ProgramResult SendOnce(const std::string& bytes, std::uint16_t port, const std::string& to,
                       bool asUser) {
  static const char* const kSender =
      "use Socket;"
      "socket(my $s, PF_INET, SOCK_DGRAM, 0) or die \"socket: $!\";"
      "send($s, pack('H*', $ARGV[0]), 0, pack_sockaddr_in($ARGV[1], inet_aton($ARGV[2])))"
      "  or die \"send: $!\n\";";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kHex[c >> 4], kHex[c & 15]};
  std::vector<std::string> args = {"-e", kSender, hex, std::to_string(port), to};
  if (!asUser) return platform::testing::RunProgram("/usr/bin/perl", args);
  args.insert(args.begin(), "/usr/bin/perl");
  return RunAsUser(std::move(args));
}

class NothingPassesUnjudgedTest : public InstalledFilterService {
 protected:
  // The origin's address on the test network, before any server binds it.
  void SetUp() override {
    InstalledFilterService::SetUp();
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
    std::string error;
    ASSERT_TRUE(platform::testing::EnterPrivateNetwork({std::string(kOrigin) + "/32"}, error))
        << error;
    // Sockets of the network just entered.
    console_.emplace();
    dns_.emplace();
  }
  // The service installed and started on a machine whose user has a block list, with its
  // lists in force.
  void StartFiltering(const std::string& filteredPorts = "80,443") {
    dns_->Set(FilteringDnsHost, {DnsRecord::A(dns_->Address())});
    PrepareFilteredMachine(*dns_, *console_);
    testing::StoreBase64("FPTCP", filteredPorts);
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(*console_));
    ASSERT_TRUE(WaitForTheLists());
  }
  void TearDown() override {
    if (!platform::testing::InIsolatedNetwork()) return;
    service_.Run({"/stop"});
    service_.Run({"/uninstall"});
  }

  std::optional<platform::testing::UdpReceiver> console_;
  std::optional<platform::testing::DnsResponder> dns_;
};

TEST_F(NothingPassesUnjudgedTest, RequestsWrittenToWalkAroundTheListsNeverReachTheServer) {
  RecordingOrigin origin;
  Origin pages;  // for the block page that tells the lists are in force
  ASSERT_TRUE(origin.Serving() && pages.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());

  // An allowed host reaches the server: the recording works.
  ProgramResult allowed = SendAsUser("GET /page HTTP/1.1\r\nHost: allowed.example\r\n\r\n");
  EXPECT_THAT(allowed.output, HasSubstr("ok\n")) << allowed.errors;
  EXPECT_THAT(origin.Received(), HasSubstr("Host: allowed.example"));

  struct Case {
    const char* what;
    std::string request;
    bool blockPage;  // else the connection is closed with nothing
    std::size_t padding = 0;
  };
  const Case cases[] = {
      {"absolute form", "GET http://blocked.example/page HTTP/1.1\r\nHost: allowed.example\r\n\r\n",
       true},
      {"absolute form, scheme in capitals",
       "GET HTTP://Blocked.Example/page HTTP/1.1\r\nHost: allowed.example\r\n\r\n", true},
      {"absolute form naming an allowed host, Host a blocked one",
       "GET http://allowed.example/page HTTP/1.1\r\nHost: blocked.example\r\n\r\n", true},
      {"absolute form with userinfo",
       "GET http://allowed.example@blocked.example/ HTTP/1.1\r\nHost: allowed.example\r\n\r\n",
       true},
      {"empty line first", "\r\nGET /page HTTP/1.1\r\nHost: blocked.example\r\n\r\n", true},
      {"trailing dot", "GET /page HTTP/1.1\r\nHost: blocked.example.\r\n\r\n", true},
      {"port", "GET /page HTTP/1.1\r\nHost: blocked.example:8080\r\n\r\n", true},
      {"capitals", "GET /page HTTP/1.1\r\nHost: BLOCKED.example\r\n\r\n", true},
      {"a search form", "GET /page?q=1 HTTP/1.1\r\nHost: blocked.example\r\n\r\n", true},
      {"two hosts", "GET /page HTTP/1.1\r\nHost: allowed.example\r\nHost: blocked.example\r\n\r\n",
       false},
      {"no host", "GET /page HTTP/1.0\r\n\r\n", false},
      {"HTTP/2 without TLS", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false},
      {"no HTTP at all", "SSH-2.0-OpenSSH_9.2p1\r\n", false},
      {"a method in lower case", "get /page HTTP/1.1\r\nHost: blocked.example\r\n\r\n", false},
      {"a TLS hello that cannot be read",
       std::string("\x16\x03\x01\x00\x08\x01\x00\x00\x04xxxx", 13), false},
      {"a TLS hello larger than the filter takes",
       std::string("\x16\x03\x01\x40\x00\x01\x01\x00\x00", 9), false, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    origin.Forget();
    ProgramResult result = SendAsUser(c.request, c.padding);
    if (c.blockPage) {
      EXPECT_THAT(result.output, HasSubstr(kBlockPageMark)) << result.errors;
    } else {
      EXPECT_EQ(result.output, "");
    }
    // Empty lines between requests go on as they came; nothing of a request does.
    const std::string received = origin.Received();
    EXPECT_EQ(received.find_first_not_of("\r\n"), std::string::npos) << received;
  }
}

// An HTTPS origin on the origin's address for the names, whose authority the service trusts,
// and a copy of the install's root that ordinary users' curl trusts.
class HttpsOriginTest : public NothingPassesUnjudgedTest {
 protected:
  void SetUp() override {
    NothingPassesUnjudgedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    secure_.emplace(root_.Path(), std::vector<std::string>{"secure.example", "blocked.example"},
                    kOrigin, 443);
    ASSERT_TRUE(secure_->ready()) << secure_->error();
    setenv("SSL_CERT_FILE", secure_->AuthorityFile().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(trusted_);
    NothingPassesUnjudgedTest::TearDown();
  }
  // Once the service is installed: its root where ordinary users read it.
  void CopyTheRoot() {
    std::filesystem::copy_file(netfilter::TrustStoreCopy("morvane"), trusted_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // curl as the user, to https://name/path on the origin, with the fields given.
  ProgramResult FetchSecure(const std::string& name, std::vector<std::string> fields,
                            int uid = 1000, const std::string& path = "") {
    std::vector<std::string> command = {
        "/usr/bin/curl", "-sS",    "--max-time", "10",
        "--cacert",      trusted_, "--resolve",  name + ":443:" + kOrigin};
    for (std::string& field : fields) command.insert(command.end(), {"-H", std::move(field)});
    command.push_back("https://" + name + "/" + path);
    return RunAsUser(std::move(command), uid);
  }

  std::optional<platform::testing::TlsOrigin> secure_;
  const std::string trusted_ = "/tmp/morvane-test-root-" + std::to_string(getpid()) + ".crt";
};

// A one-site server serves the site its TLS name asked for whatever the Host field says: the
// name the filter verified the server by is judged too, and the block is logged under it. The
// same host written another way is the same host, and goes on.
TEST_F(HttpsOriginTest, EveryNameAnHttpsRequestCarriesIsJudged) {
  Origin pages;  // for the block page that tells the lists are in force
  ASSERT_TRUE(pages.Serving());
  platform::testing::UdpReceiver activity;
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                  Variant(EncodeScrambledInt(activity.Port())));
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  CopyTheRoot();

  struct Case {
    const char* name;
    std::vector<std::string> fields;
    bool blocked;
  };
  const Case cases[] = {
      {"blocked.example", {"Host: nothere.example"}, true},
      {"blocked.example", {"Host: allowed.example"}, true},
      {"blocked.example", {}, true},
      {"secure.example", {}, false},
      {"secure.example", {"Host: Secure.Example.:443"}, false},
  };
  int path = 0;  // one of its own for each, as a line like the last is not logged again
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ::testing::PrintToString(c.fields));
    testing::Drain(activity);
    ProgramResult fetched = FetchSecure(c.name, c.fields, 1000, std::to_string(++path));
    if (!c.blocked) {
      EXPECT_THAT(fetched.output, HasSubstr("s_server")) << fetched.errors;
      continue;
    }
    EXPECT_THAT(fetched.output, HasSubstr(kBlockPageMark)) << fetched.errors;
    EXPECT_THAT(fetched.output, Not(HasSubstr("s_server")));
    std::vector<std::string> lines;
    EXPECT_TRUE(platform::testing::WaitUntil([&] {
      for (std::string& line : testing::Drain(activity)) lines.push_back(std::move(line));
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("BLOCK (") != std::string::npos &&
               line.find("): blocked.example/" + std::to_string(path)) != std::string::npos;
      });
    })) << ::testing::PrintToString(lines);
  }
}

// Uploads of one user that declare 128 MiB each and then send nothing hold nothing of what the
// filter may collect: another user's web pages, over HTTP and HTTPS, are read whole and served
// while they wait, and after their server has given up on them.
TEST_F(HttpsOriginTest, DeclaredUploadsOfOneUserLeaveOthersServed) {
  Origin pages;
  ASSERT_TRUE(pages.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  CopyTheRoot();

  // Four uploads that send their heads and nothing more; the user holds them, and holds them
  // on once the server has ended each. A file tells each step.
  static const char* const kUploads =
      "use Socket; my @held;"
      "for (1..4) {"
      "  socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\";"
      "  connect($s, pack_sockaddr_in(80, inet_aton($ARGV[0]))) or die \"connect: $!\";"
      "  syswrite($s, \"POST /upload HTTP/1.1\\r\\nHost: allowed.example\\r\\n\""
      "    . \"Content-Type: application/x-www-form-urlencoded\\r\\n\""
      "    . \"Content-Length: 134217728\\r\\n\\r\\n\");"
      "  push @held, $s; }"
      "open(my $f, '>', \"$ARGV[1].sent\") or die; close $f;"
      "for my $s (@held) {"
      "  my $in = ''; vec($in, fileno($s), 1) = 1; select($in, undef, undef, 30);"
      "  1 while sysread($s, my $b, 65536); }"
      "open($f, '>', \"$ARGV[1].ended\") or die; close $f; sleep 10;";
  const std::string marks = "/tmp/morvane-uploads-" + std::to_string(getpid());
  std::thread uploads([&] { RunAsUser({"/usr/bin/perl", "-e", kUploads, kOrigin, marks}, 1000); });
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  } join{uploads};

  // While the origin waits for the bodies, and once it has given up on them (after 5 s).
  for (const char* step : {".sent", ".ended"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(
        platform::testing::WaitUntil([&] { return std::filesystem::exists(marks + step); }, 40s));
    std::filesystem::remove(marks + step);
    for (int i = 0; i < 3; ++i) {
      ProgramResult page = FetchAsUser("allowed.example", "/html", {}, 1001);
      EXPECT_EQ(page.output, kHtmlPage) << page.errors;
      ProgramResult secured = FetchSecure("secure.example", {}, 1001);
      EXPECT_THAT(secured.output, HasSubstr("s_server")) << secured.errors;
    }
  }
}

// A name server on the origin's address whose answers never fit a datagram, and the C library's
// resolver set to ask it over UDP first, or over TCP only.
class DnsOverTcpTest : public NothingPassesUnjudgedTest {
 protected:
  void SetUp() override {
    NothingPassesUnjudgedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nameServer_.emplace(kOrigin);
    nameServer_->SetTruncating(true);
    nameServer_->Set("large.example", {DnsRecord::A("10.250.0.7")});
    nameServer_->Set("blocked.example", {DnsRecord::A("10.250.0.8")});
    const std::string askFirst = "nameserver " + std::string(kOrigin) + "\noptions timeout:5 ";
    root_.WriteFile("udp.conf", askFirst + "attempts:1\n");
    root_.WriteFile("tcp.conf", askFirst + "attempts:1 use-vc\n");
  }

  std::optional<platform::testing::DnsResponder> nameServer_;
  const std::string overUdp_ = root_.Path() + "udp.conf";
  const std::string overTcp_ = root_.Path() + "tcp.conf";
};

TEST_F(DnsOverTcpTest, ATruncatedAnswerIsAskedAgainOverTcpAndWhatIsNoDnsIsClosed) {
  Origin pages;  // for the block page that tells the lists are in force
  ASSERT_TRUE(pages.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering("80,443,53"));
  platform::testing::DnsResponder& nameServer = *nameServer_;

  // The truncated answer sends the resolver to TCP, where the whole answer comes.
  ProgramResult large = ResolveAsUser("large.example", overUdp_);
  EXPECT_EQ(large.exitCode, 0) << large.errors;
  EXPECT_THAT(large.output, StartsWith("10.250.0.7 "));
  EXPECT_THAT(nameServer.Questions(),
              ElementsAre(platform::testing::DnsQuestion{"large.example", DnsRecord::kTypeA},
                          platform::testing::DnsQuestion{"large.example", DnsRecord::kTypeA}));

  // A blocked name gets over TCP what it gets over UDP: here, with the parental product, its
  // answer unread (its pages are blocked on the web).
  ProgramResult blockedUdp = ResolveAsUser("blocked.example", overUdp_);
  ProgramResult blockedTcp = ResolveAsUser("blocked.example", overTcp_);
  EXPECT_THAT(blockedUdp.output, StartsWith("10.250.0.8 ")) << blockedUdp.errors;
  EXPECT_EQ(blockedTcp.output, blockedUdp.output) << blockedTcp.errors;

  // Bytes that are no DNS: closed with nothing, and the debug log says why.
  ProgramResult http = SendAsUser("GET / HTTP/1.1\r\nHost: large.example\r\n\r\n", 0, 53);
  EXPECT_EQ(http.output, "");
  const std::string reason =
      "Closing the connection to " + std::string(kOrigin) + ":53: the program sent no DNS query";
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        const std::vector<std::string> debug = testing::DebugLines();
        return std::find(debug.begin(), debug.end(), reason) != debug.end();
      },
      10s));
}

// Without the parental product the filter reads the answers: a blocked name gets the blocking
// answer, over TCP as over UDP.
TEST_F(DnsOverTcpTest, ABlockedNameGetsTheBlockingAnswerOverTcpAsOverUdp) {
  Origin pages;
  ASSERT_TRUE(pages.Serving());
  std::filesystem::remove(appDir_ + "#QV.txt");
  ASSERT_NO_FATAL_FAILURE(StartFiltering("80,443,53"));
  ProgramResult overUdpResult;
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        overUdpResult = ResolveAsUser("blocked.example", overUdp_);
        return overUdpResult.output.starts_with("0.0.0.0 ");
      },
      40s))
      << overUdpResult.output << overUdpResult.errors;
  ProgramResult overTcpResult = ResolveAsUser("blocked.example", overTcp_);
  EXPECT_EQ(overTcpResult.output, overUdpResult.output) << overTcpResult.errors;
  ProgramResult large = ResolveAsUser("large.example", overUdp_);
  EXPECT_THAT(large.output, StartsWith("10.250.0.7 ")) << large.errors;
}

// The service's resident memory now, from its status file; 0 when it cannot be read.
std::size_t ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST_F(NothingPassesUnjudgedTest, StreamsReachTheProgramAsTheyComeAndSlowReadersHoldTheServer) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());

  // The first event arrives while the server still holds the stream open: curl ends at its
  // time limit with what it got, and the server ends the stream only afterwards.
  ProgramResult events = FetchAsUser("events.example", "/events", {"-N", "--max-time", "3"});
  origin.ReleaseEvents();
  EXPECT_EQ(events.output, kFirstEvent) << events.errors;

  // 100 MB that is no page, read slowly: the service holds no more than its bounds.
  const pid_t service = service_.ServicePid();
  ASSERT_GT(service, 0);
  const std::size_t before = ResidentKilobytes(service);
  std::atomic<bool> done{false};
  std::size_t peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, ResidentKilobytes(service));
      std::this_thread::sleep_for(20ms);
    }
  });
  ProgramResult bulk = FetchAsUser(
      "bulk.example", "/bulk",
      {"--max-time", "60", "--limit-rate", "40M", "-o", "/dev/null", "-w", "%{size_download}"});
  done = true;
  sampler.join();
  EXPECT_EQ(bulk.output, std::to_string(kBulkBytes)) << bulk.errors;
  std::printf("service memory: %zu kB before, %zu kB at most during the download\n", before, peak);
  EXPECT_LT(peak - before, 64u * 1024) << "kB the service grew by";
}

// A copy of a program that runs with root's rights whoever starts it (set-user-ID root), in a
// folder of its own that every user may enter; removed with the object.
class SetUserIdRootCopy {
 public:
  explicit SetUserIdRootCopy(const std::string& program) {
    std::string folder = (std::filesystem::temp_directory_path() / "setuid-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    std::filesystem::copy_file(program, path_);
    if (chown(path_.c_str(), 0, 0) != 0 || chmod(path_.c_str(), 04755) != 0) path_.clear();
  }
  ~SetUserIdRootCopy() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  SetUserIdRootCopy(const SetUserIdRootCopy&) = delete;
  SetUserIdRootCopy& operator=(const SetUserIdRootCopy&) = delete;
  // Empty when it could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// An ordinary user's program makes a socket and becomes the set-user-ID root program given,
// which waits for its input to end, holding the socket; the program's child connects the
// socket once that holds it, asks the host's page of the origin on port 80 and prints the
// effective user that holds the socket with it, then the answer.
ProgramResult ConnectThroughASetUserIdRootProgram(const std::string& program,
                                                  const std::string& host) {
  static const char* const kHandOver =
      "use Socket; use Fcntl;"
      "my ($program, $to, $host) = @ARGV;"
      "socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\";"
      "fcntl($s, F_SETFD, 0) or die \"fcntl: $!\";"  // kept by the program
      "pipe(my $becameIn, my $became) or die; pipe(my $input, my $inputEnd) or die;"
      "my $child = fork() // die \"fork: $!\";"
      "if ($child) { open(STDIN, '<&', $input) or die; exec($program) or die \"exec: $!\"; }"
      "close $became; close $input; sysread($becameIn, my $none, 1);"
      "open(my $status, '<', '/proc/' . getppid() . '/status') or die;"
      "my ($euid) = join('', <$status>) =~ /^Uid:\\s+\\d+\\s+(\\d+)/m;"
      "$| = 1; print \"held by euid $euid\\n\";"
      "connect($s, pack_sockaddr_in(80, inet_aton($to))) or die \"connect: $!\";"
      "syswrite($s, \"GET /page HTTP/1.1\\r\\nHost: $host\\r\\nConnection: close\\r\\n\\r\\n\");"
      "while (sysread($s, my $chunk, 65536)) { print $chunk }";
  return RunAsUser({"/usr/bin/perl", "-e", kHandOver, program, kOrigin, host});
}

// A socket that an ordinary user made stays the user's whoever else holds it: handed to a
// waiting set-user-ID root program, its connection is filtered, not passed as the system's.
TEST_F(NothingPassesUnjudgedTest, ASocketHandedToASetUserIdRootProgramIsStillTheUsers) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  SetUserIdRootCopy waiting("/usr/bin/cat");
  ASSERT_FALSE(waiting.Path().empty());

  ProgramResult handed = ConnectThroughASetUserIdRootProgram(waiting.Path(), "blocked.example");
  ASSERT_THAT(handed.output, HasSubstr("held by euid 0\n")) << handed.errors;
  EXPECT_THAT(handed.output, HasSubstr(kBlockPageMark));
  EXPECT_THAT(handed.output, Not(HasSubstr(kPage)));
  // The same way, an allowed host's page comes.
  EXPECT_THAT(ConnectThroughASetUserIdRootProgram(waiting.Path(), "allowed.example").output,
              HasSubstr(kPage));
}

TEST_F(NothingPassesUnjudgedTest, AKilledServiceNeitherOpensNorCutsTheMachine) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());

  // An ordinary user asks for a blocked page over and over while the service dies and comes
  // back: each answer is the block page or a refusal, never the page.
  std::atomic<bool> asking{true};
  std::vector<std::string> answers;
  std::thread user([&] {
    while (asking) answers.push_back(FetchAsUser("blocked.example", "/page").output);
  });

  const pid_t killed = service_.ServicePid();
  ASSERT_GT(killed, 0);
  const auto killedAt = std::chrono::steady_clock::now();
  kill(killed, SIGKILL);
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 killedAt);
  };
  // The machine's own programs get through as soon as the service runs again.
  EXPECT_TRUE(platform::testing::WaitUntil(
      [] { return Fetch(std::string("http://") + kOrigin + "/page").output == kPage; }, 30s));
  const auto rootBack = since();
  // Ordinary users once the lists are in force again.
  EXPECT_TRUE(platform::testing::WaitUntil(
      [] { return FetchAsUser("allowed.example", "/page").output == kPage; }, 40s));
  const auto userBack = since();
  asking = false;
  user.join();
  std::printf(
      "after the kill: root's page after %lld ms, an ordinary user's after %lld ms; "
      "%zu blocked requests asked meanwhile\n",
      static_cast<long long>(rootBack.count()), static_cast<long long>(userBack.count()),
      answers.size());
  EXPECT_NE(service_.ServicePid(), killed);
  for (const std::string& answer : answers) EXPECT_NE(answer, kPage);
}

TEST_F(NothingPassesUnjudgedTest, ASuspendCommandFromThisMachineCountsOnlyFromRootsPrograms) {
  constexpr const char* kMachine = "K9T2WX";
  constexpr const char* kOwnAddress = "10.250.0.2";
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  std::string error;
  ASSERT_TRUE(platform::testing::AddAdapter(std::string(kOwnAddress) + "/24", error)) << error;
  testing::StoreText("MUID", kMachine);
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  const auto blocked = [] {
    return FetchAsUser("blocked.example", "/page").output.find(kBlockPageMark) != std::string::npos;
  };
  const auto open = [] { return FetchAsUser("blocked.example", "/page").output == kPage; };
  const std::string suspend = std::string(kMachine) + "[" + EncodeScrambledInt(30) + "]";
  const std::string resume = std::string(kMachine) + "[" + EncodeScrambledInt(0) + "]";

  // From another network: nothing changes. An ordinary user's program cannot even send to
  // loopback, to the machine's own address, to a multicast group the listener hears or to
  // another host.
  platform::testing::DatagramSocket outsider("192.0.2.77");
  outsider.Send(kOwnAddress, kSuspendPort, suspend);
  ASSERT_EQ(
      platform::testing::RunProgram("/usr/sbin/ip", {"route", "add", "224.0.0.0/4", "dev", "eth0"})
          .exitCode,
      0);
  for (const char* to : {"127.0.0.1", kOwnAddress, "224.0.0.1", "10.250.0.9"}) {
    ProgramResult user = SendOnce(suspend, kSuspendPort, to, true);
    EXPECT_THAT(user.errors, HasSubstr("send: Operation not permitted")) << to;
  }
  EXPECT_TRUE(blocked());

  // From a program of root, to either address, that closes its socket right after the send.
  ProgramResult root = SendOnce(suspend, kSuspendPort, "127.0.0.1", false);
  EXPECT_EQ(root.exitCode, 0) << root.errors;
  EXPECT_TRUE(platform::testing::WaitUntil(open, 30s));
  root = SendOnce(resume, kSuspendPort, kOwnAddress, false);
  EXPECT_EQ(root.exitCode, 0) << root.errors;
  EXPECT_TRUE(platform::testing::WaitUntil(blocked, 30s));

  // From another host of the adapter's subnet, whoever owns its socket there.
  platform::testing::DatagramSocket neighbour("10.250.0.9");
  neighbour.Send(kOwnAddress, kSuspendPort, suspend);
  EXPECT_TRUE(platform::testing::WaitUntil(open, 30s));
  neighbour.Send(kOwnAddress, kSuspendPort, resume);
  EXPECT_TRUE(platform::testing::WaitUntil(blocked, 30s));
}

// What every user did is root's alone to read, also in the logs and folders an older install
// left readable by all.
TEST_F(NothingPassesUnjudgedTest, OnlyRootsProgramsWriteIntoTheActivityLogAndOnlyRootReadsIt) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  chmod(LogsDir.Get().c_str(), 0755);
  const std::string debugLog = DebugLogDir.Get() + "QVDebug.txt";
  std::ofstream(debugLog).flush();
  chmod(debugLog.c_str(), 0644);
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  platform::testing::ServiceProgram logService{platform::testing::ProgramPath("talvolsv"),
                                               "TALVOLSV"};
  ASSERT_EQ(logService.Run({"/install", "/start"}).exitCode, 0);
  constexpr std::uint16_t kActivityLogPort = 6012;

  ProgramResult forged = SendOnce(GzipCompress("(SYSTEM) Access: forged.example"), kActivityLogPort,
                                  "127.0.0.1", true);
  EXPECT_THAT(forged.errors, HasSubstr("send: Operation not permitted"));
  ProgramResult root =
      SendOnce(GzipCompress("(SYSTEM) a line of root's"), kActivityLogPort, "127.0.0.1", false);
  EXPECT_EQ(root.exitCode, 0) << root.errors;
  ASSERT_EQ(logService.Run({"/stop"}).exitCode, 0);  // what it holds is written
  logService.Run({"/uninstall"});

  std::string written;
  for (const auto& file : std::filesystem::directory_iterator(ActivityLogDir.Get())) {
    written += platform::testing::ReadFile(file.path().string());
    EXPECT_EQ(platform::testing::FileMode(file.path().string()), 0600u) << file.path();
  }
  EXPECT_THAT(written, HasSubstr("(SYSTEM) a line of root's"));
  EXPECT_THAT(written, Not(HasSubstr("forged")));
  EXPECT_EQ(platform::testing::FileMode(LogsDir.Get()), 0700u);
  EXPECT_EQ(platform::testing::FileMode(debugLog), 0600u);
  EXPECT_EQ(platform::testing::FileMode(platform::SystemPaths::EventLogFile()), 0600u);
}

// With the log service stopped, another user's program on its port hears none of the
// service's activity lines; the debug log says they are withheld.
TEST_F(NothingPassesUnjudgedTest, ActivityLinesGoOnlyToAReceiverOfRoots) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  std::uint16_t port = 0;
  const platform::FileDescriptor user = platform::testing::LoopbackDatagramSocketAs(1000, port);
  ASSERT_TRUE(user.valid());
  testing::StoreText("LPort", EncodeScrambledInt(port));
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  EXPECT_THAT(FetchAsUser("blocked.example", "/page").output, HasSubstr(kBlockPageMark));

  pollfd waiting{user.get(), POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "another user heard the service's lines";
  EXPECT_THAT(platform::testing::ReadFile(DebugLogDir.Get() + "QVDebug.txt"),
              HasSubstr("Activity lines are withheld: no program of root's receives them at "
                        "127.0.0.1:" +
                        std::to_string(port)));
}

// Root's datagrams are the system's: HTTP/3 to ports 443 and 80 is refused to other users only.
TEST_F(NothingPassesUnjudgedTest, DatagramsToTheWebPortsAreRefusedToOrdinaryUsersOnly) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  for (const std::uint16_t port : {443, 80}) {
    SCOPED_TRACE(port);
    EXPECT_THAT(SendOnce("quic", port, kOrigin, true).errors,
                HasSubstr("send: Operation not permitted"));
    const ProgramResult root = SendOnce("quic", port, kOrigin, false);
    EXPECT_EQ(root.exitCode, 0) << root.errors;
  }
}

// From the service's first moment: while its start still waits for the network, an ordinary
// user's connection to a listed host is refused and root's programs pass; once the lists are
// in force the host gets its block page.
TEST_F(NothingPassesUnjudgedTest, FromItsFirstMomentTheServiceRefusesOrdinaryUsersUntilTheLists) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  PrepareFilteredMachine(*dns_, *console_);  // the filtering DNS host unknown yet: the start waits
  testing::StoreInt("NetWaitTime", 60);
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  ASSERT_EQ(service_.Run({"/start", "/nowait"}).exitCode, 0);
  ASSERT_TRUE(platform::testing::WaitUntil([] {
    const std::vector<std::string> debug = testing::DebugLines();
    return std::find(debug.begin(), debug.end(), "Resolving RDIP") != debug.end();
  }));

  const ProgramResult user = FetchAsUser("blocked.example", "/page");
  EXPECT_NE(user.exitCode, 0);
  EXPECT_EQ(user.output, "");
  EXPECT_EQ(Fetch(std::string("http://") + kOrigin + "/page").output, kPage);
  EXPECT_THAT(testing::DebugLines(), Not(::testing::Contains("Filter started. (64 bit)")))
      << "the window was over";

  dns_->Set(FilteringDnsHost, {DnsRecord::A(dns_->Address())});
  EXPECT_TRUE(WaitForTheLists());
  EXPECT_EQ(FetchAsUser("allowed.example", "/page").output, kPage);
}

TEST_F(NothingPassesUnjudgedTest, ConsoleLinesGoOnlyToAReceiverOfRoots) {
  dns_->Set(FilteringDnsHost, {DnsRecord::A(dns_->Address())});
  PrepareFilteredMachine(*dns_, *console_);
  // An ordinary user's program holds the console port.
  uint16_t port = 0;
  const platform::FileDescriptor user = platform::testing::LoopbackDatagramSocketAs(1000, port);
  ASSERT_TRUE(user.valid());
  testing::StoreText("CPort", EncodeScrambledInt(port));

  // The install names the driver on the console; what it sent has arrived when it ends.
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  pollfd waiting{user.get(), POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a console line reached the user's program";

  ASSERT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  testing::StoreText("CPort", EncodeScrambledInt(console_->Port()));
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  std::optional<std::string> registering = console_->Receive();
  ASSERT_TRUE(registering);
  EXPECT_THAT(testing::DatagramText(*registering), HasSubstr("Registering driver: "));
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
    ++count;
  }
  return count;
}

// Every restart after a kill finds the table its predecessor left; killed again before its
// lists are in force, it leaves that table as it found it.
TEST_F(NothingPassesUnjudgedTest, TheTableIsTheSameAfterAnyNumberOfKills) {
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  ASSERT_NO_FATAL_FAILURE(StartFiltering());
  std::string error;
  std::unique_ptr<netfilter::Nftables> nftables = netfilter::Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  const std::string debugLog = DebugLogDir.Get() + "QVDebug.txt";
  auto holds = [&] {
    return Occurrences(platform::testing::ReadFile(debugLog),
                       "a table left behind refuses connections");
  };
  // Kills the service and gives the table once its successor has held it.
  auto killAndHold = [&](std::size_t kills) {
    const pid_t killed = service_.ServicePid();
    EXPECT_GT(killed, 0);
    kill(killed, SIGKILL);
    std::string listing;
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return holds() == kills; }, 30s));
    nftables->Run("list table inet morvane", listing, error);
    return listing;
  };
  const std::string once = killAndHold(1);
  killAndHold(2);
  const std::string thrice = killAndHold(3);
  EXPECT_EQ(thrice, once);
  // The rule of its own line, not root's datagrams to the web ports.
  EXPECT_EQ(Occurrences(thrice, "\tmeta skuid 0 return"), 1u) << thrice;
  EXPECT_TRUE(WaitForTheLists());
}

}  // namespace
}  // namespace morvane
