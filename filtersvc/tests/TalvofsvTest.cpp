// The filter service as a program: talvofsv, installed from a program folder of its own under a
// private machine root, started and stopped through its command line and the service manager.
// With the Linux driver the service filters the connections of the test's own network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>

#include <thread>

#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/tests/InstalledFilterService.h"
#include "foundation/CompressStuff.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "netfilter/linux/NftTable.h"
#include "netfilter/tls/TrustStore.h"
#include "platform/Clock.h"
#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/TlsOrigin.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using platform::testing::DnsRecord;
using platform::testing::ProgramResult;
using platform::testing::ReadFile;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using platform::testing::kQueryNotInstalled;

class TalvofsvTest : public InstalledFilterService {
 protected:
  // Installs the service under this root, which has no resolv.conf: its start waits for a DNS
  // server, a second an attempt, for `attempts` attempts, then as long for the filtering DNS
  // host. Its activity lines go to `activity`.
  void InstallWithoutANetwork(const platform::testing::UdpReceiver& activity, int32_t attempts) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                    Variant(EncodeScrambledInt(activity.Port())));
    testing::StoreBool("LOGRC", false);
    testing::StoreInt("NetWaitTime", attempts);
    ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  }
};

TEST_F(TalvofsvTest, WithTheLinuxDriverTheServiceFiltersThisMachinesConnections) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork({std::string(kOrigin) + "/32"}, error))
      << error;
  std::unique_ptr<netfilter::Nftables> nftables = netfilter::Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  Origin origin;
  ASSERT_TRUE(origin.Serving());

  // An HTTPS origin whose authority the service (and only it) trusts.
  platform::testing::TlsOrigin secure(root_.Path(), {"secure.example", "blocked.example"}, kOrigin,
                                      443);
  ASSERT_TRUE(secure.ready()) << secure.error();
  setenv("SSL_CERT_FILE", secure.AuthorityFile().c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("SSL_CERT_FILE"); }
  } unset;

  platform::testing::UdpReceiver activity, console;
  platform::testing::DnsResponder dns;
  dns.Set(FilteringDnsHost, {DnsRecord::A(dns.Address())});
  dns.Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
  PrepareFilteredMachine(dns, console);
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                  Variant(EncodeScrambledInt(activity.Port())));

  ASSERT_NO_FATAL_FAILURE(InstallAndStart(console));
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(WaitForTheDriver(activity, lines));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("error"))));
  EXPECT_TRUE(nftables->TableExists());

  // The page comes through the driver unchanged; curl runs as root, so the service takes it
  // for a system process and attaches no filter.
  ProgramResult fetched = Fetch(std::string("http://") + kOrigin + "/page");
  EXPECT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_EQ(fetched.output, kPage);
  std::vector<std::string> seen;
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    for (std::string& line : testing::Drain(console)) seen.push_back(std::move(line));
    return std::find(seen.begin(), seen.end(), "Bypassing system process: /usr/bin/curl") !=
           seen.end();
  })) << "the service saw the connection: "
      << ::testing::PrintToString(seen);

  // An ordinary user's requests are cut out of the connection and filtered: a host of the
  // block list gets the block page in place of the origin's. The lists load on the first
  // settings pass after the start; until then the user's connections are refused.
  ProgramResult blocked;
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        blocked = FetchAsUser("blocked.example", "/page");
        return blocked.output != "";
      },
      30s));
  EXPECT_EQ(blocked.exitCode, 0) << blocked.errors;
  EXPECT_THAT(blocked.output, ::testing::HasSubstr("<meta HTTP-EQUIV=\"REFRESH\""));
  // The block page says it closes the connection, and does: a program that reads to the
  // close gets it with the page, not when the origin tires of waiting for a request it never
  // saw (after 5 s here).
  ProgramResult toTheClose = RunAsUser(
      {"/bin/bash", "-c",
       std::string("exec 3<>/dev/tcp/") + kOrigin +
           "/80 && printf 'GET /page HTTP/1.1\\r\\nHost: blocked.example\\r\\n\\r\\n' >&3 && "
           "timeout 3 cat <&3"});
  EXPECT_EQ(toTheClose.exitCode, 0) << "no close within the read's time limit";
  EXPECT_THAT(toTheClose.output, ::testing::HasSubstr("<meta HTTP-EQUIV=\"REFRESH\""));
  ProgramResult allowed = FetchAsUser("allowed.example", "/page");
  EXPECT_EQ(allowed.exitCode, 0) << allowed.errors;
  EXPECT_EQ(allowed.output, kPage);

  // A search goes on in its safe form.
  ProgramResult search = FetchAsUser("search.example", "/search?q=kittens");
  EXPECT_EQ(search.exitCode, 0) << search.errors;
  EXPECT_EQ(search.output, "asked for /search?safe=active&q=kittens");

  // HTTPS is intercepted: the program sees a certificate of the install's root, which the
  // service put in the trust store, and the origin's page.
  const std::string trusted = "/tmp/morvane-test-root-" + std::to_string(getpid()) + ".crt";
  std::filesystem::copy_file(netfilter::TrustStoreCopy("morvane"), trusted,
                             std::filesystem::copy_options::overwrite_existing);
  ProgramResult secured =
      RunAsUser({"/usr/bin/curl", "-sS", "--max-time", "10", "--cacert", trusted, "--resolve",
                 std::string("secure.example:443:") + kOrigin, "https://secure.example/"});
  // A search form on a blocked site is judged over HTTPS too.
  ProgramResult securedSearch =
      RunAsUser({"/usr/bin/curl", "-sS", "--max-time", "10", "--cacert", trusted, "--resolve",
                 std::string("blocked.example:443:") + kOrigin, "https://blocked.example/?q=1"});
  std::filesystem::remove(trusted);
  EXPECT_EQ(secured.exitCode, 0) << secured.errors;
  EXPECT_THAT(secured.output, ::testing::HasSubstr("s_server"));
  EXPECT_THAT(securedSearch.output, ::testing::HasSubstr(kBlockPageMark)) << securedSearch.errors;

  // A week with no hour allowed: the next connection is refused before it is made.
  testing::StoreText("MSTTM", std::string(168, '0'));
  ProgramResult refused;
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        refused = Fetch(std::string("http://") + kOrigin + "/page");
        return refused.exitCode != 0;
      },
      30s));
  EXPECT_EQ(refused.output, "");
  testing::StoreText("MSTTM", std::string(168, '1'));

  // A SIGTERM from any process is the stop control: the stop leaves no rule behind, and the
  // event log names the signal and its sender.
  ASSERT_EQ(::kill(service_.ServicePid(), SIGTERM), 0);
  EXPECT_TRUE(service_.WaitForQuery(platform::testing::kQueryStopped, 30s));
  EXPECT_FALSE(nftables->TableExists()) << "the stop leaves no rule behind";
  EXPECT_THAT(ReadFile(platform::SystemPaths::EventLogFile()),
              ::testing::HasSubstr(" Information TALVOFSV: The service is stopping on SIGTERM "
                                   "from process " +
                                   std::to_string(::getpid()) + ".\n"));
  EXPECT_EQ(Fetch(std::string("http://") + kOrigin + "/page").output, kPage);

  // A service killed outright leaves its table; the supervisor starts it again, and that start
  // replaces the table.
  ASSERT_EQ(service_.Run({"/start"}).exitCode, 0);
  const pid_t killed = service_.ServicePid();
  ASSERT_GT(killed, 0);
  kill(killed, SIGKILL);
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        const pid_t now = service_.ServicePid();
        return now > 0 && now != killed;
      },
      30s))
      << "restarted by the supervisor";
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] { return Fetch(std::string("http://") + kOrigin + "/page").output == kPage; }, 30s));

  EXPECT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  EXPECT_FALSE(nftables->TableExists());
}

// A server that takes every connection made to it and holds it, saying nothing.
class SilentServer {
 public:
  SilentServer(const char* address, std::uint16_t port)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(address), port)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    io_.stop();
    thread_.join();
  }
  std::size_t Held() const { return held_; }

 private:
  void Accept() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      sockets_.push_back(std::move(socket));
      held_ = sockets_.size();
      Accept();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> sockets_;  // the server's thread only
  std::atomic<std::size_t> held_{0};
  std::thread thread_;
};

// A process of uid 1000 that opens `count` connections to address:port, sends nothing on them,
// and holds them until the object goes.
class IdleConnections {
 public:
  IdleConnections(const char* address, std::uint16_t port, int count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    ready_ = platform::FileDescriptor(ready[0]);
    release_ = platform::FileDescriptor(release[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // Only system calls from here: the parent's other threads are not copied.
      close(ready[0]);
      close(release[1]);
      if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(1);
      for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) _exit(2);
      }
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
  }
  ~IdleConnections() {
    release_ = platform::FileDescriptor();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Whether every connection was made.
  bool Made() {
    char byte = 0;
    return pid_ > 0 && read(ready_.get(), &byte, 1) == 1;
  }

 private:
  platform::FileDescriptor ready_, release_;
  pid_t pid_ = -1;
};

// A service started with the small soft limit of open files that a login gives: it raises the
// limit to the hard one, so a thousand idle connections of one user (two descriptors each in
// the service) leave room for another user's request.
TEST_F(TalvofsvTest, WithTheLinuxDriverIdleConnectionsOfOneUserLeaveOthersServed) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  constexpr const char* kSilent = "10.250.0.81";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork(
      {std::string(kOrigin) + "/32", std::string(kSilent) + "/32"}, error))
      << error;
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  SilentServer silent(kSilent, 80);
  platform::testing::UdpReceiver activity, console;
  platform::testing::DnsResponder dns;
  dns.Set(FilteringDnsHost, {DnsRecord::A(dns.Address())});
  PrepareFilteredMachine(dns, console);
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                  Variant(EncodeScrambledInt(activity.Port())));

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
  ASSERT_LT(limit.rlim_cur, limit.rlim_max) << "the hard limit leaves nothing to raise";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  InstallAndStart(console);
  limit.rlim_cur = soft;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(WaitForTheDriver(activity, lines));
  ASSERT_TRUE(WaitForTheLists());
  rlimit serviceLimit{};
  ASSERT_EQ(prlimit(service_.ServicePid(), RLIMIT_NOFILE, nullptr, &serviceLimit), 0);
  EXPECT_EQ(serviceLimit.rlim_cur, serviceLimit.rlim_max);

  constexpr int kIdle = 1000;
  IdleConnections idle(kSilent, 80, kIdle);
  ASSERT_TRUE(idle.Made());
  EXPECT_TRUE(platform::testing::WaitUntil([&] { return silent.Held() >= kIdle; }, 60s))
      << "the service carried " << silent.Held() << " of the idle connections";
  ProgramResult other = FetchAsUser("allowed.example", "/page", {}, 1001);
  EXPECT_EQ(other.exitCode, 0) << other.errors;
  EXPECT_EQ(other.output, kPage);

  EXPECT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
}

// A DNS query for `name` to `server` from an ordinary account, as a program of its own sends it:
// "the address that answered, the first address of the answer".
ProgramResult QueryAsUser(const std::string& name, const std::string& server) {
  static const char* const kQuery =
      "use Socket;"
      "socket(my $s, PF_INET, SOCK_DGRAM, 0) or die \"socket: $!\";"
      "my $q = pack('n6', 0x1234, 0x0100, 1, 0, 0, 0)"
      "  . join('', map { chr(length) . $_ } split /\\./, $ARGV[0]) . \"\\0\" . pack('n2', 1, 1);"
      "send($s, $q, 0, pack_sockaddr_in(53, inet_aton($ARGV[1]))) or die \"send: $!\";"
      "my $in = ''; vec($in, fileno($s), 1) = 1;"
      "select($in, undef, undef, 10) or die \"no answer\\n\";"
      "my $from = recv($s, my $a, 512, 0);"
      "my (undef, $ip) = unpack_sockaddr_in($from);"
      "print inet_ntoa($ip), ' ', inet_ntoa(substr($a, -4)), \"\\n\";";
  return RunAsUser({"/usr/bin/perl", "-e", kQuery, name, server});
}

TEST_F(TalvofsvTest, WithTheLinuxDriverPagesProgramsAndAnswersAreFilteredAndLogged) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  constexpr const char* kNameServer = "10.250.0.53";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork(
      {std::string(kOrigin) + "/32", std::string(kNameServer) + "/32"}, error))
      << error;
  Origin origin;
  ASSERT_TRUE(origin.Serving());
  platform::testing::UdpReceiver console;
  platform::testing::DnsResponder dns;
  dns.Set(FilteringDnsHost, {DnsRecord::A(dns.Address())});
  PrepareFilteredMachine(dns, console);
  // The log service, on its own port: no port is stored, so the filter sends its lines there.
  const platform::testing::ServiceProgram logService{"talvolsv", "TALVOLSV"};
  ASSERT_EQ(logService.Run({"/install", "/start"}).exitCode, 0);
  ASSERT_EQ(logService.Query(), platform::testing::kQueryRunning);
  const std::string activityFile =
      ActivityLogDir.Get() + "QV" + FormatLogStamp("yyyymmdd", platform::Clock::Now()) + ".txt";

  ASSERT_NO_FATAL_FAILURE(InstallAndStart(console));

  // A page with enough words of the lists gets the block page once the start is through and
  // the lists loaded on its first settings pass; until then the user's connections are refused.
  ProgramResult words;
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        words = FetchAsUser("words.example", "/words");
        return words.output != "";
      },
      40s));
  EXPECT_EQ(words.exitCode, 0) << words.errors;
  EXPECT_THAT(words.output, ::testing::HasSubstr("<meta HTTP-EQUIV=\"REFRESH\""));
  ProgramResult allowed = FetchAsUser("allowed.example", "/page");
  EXPECT_EQ(allowed.output, kPage) << allowed.errors;
  ProgramResult blocked = FetchAsUser("blocked.example", "/page");
  EXPECT_THAT(blocked.output, ::testing::HasSubstr("<meta HTTP-EQUIV=\"REFRESH\""));

  // A query from an ordinary account goes through the relay to a server of the network and
  // its answer comes back from that server's address.
  platform::testing::DnsResponder nameServer(kNameServer);
  nameServer.Set("asked.example", {DnsRecord::A(kOrigin)});
  ProgramResult answer = QueryAsUser("asked.example", kNameServer);
  EXPECT_EQ(answer.exitCode, 0) << answer.errors;
  EXPECT_EQ(answer.output, std::string(kNameServer) + " " + kOrigin + "\n");
  EXPECT_THAT(nameServer.Questions(),
              ElementsAre(platform::testing::DnsQuestion{"asked.example", DnsRecord::kTypeA}));

  // curl on the blocked programs: its connections are closed before any page.
  WriteBlockList({"blocked.example", "P curl"});
  testing::StoreBool("RLD", true);
  std::vector<std::string> seen;
  ProgramResult closed;
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] {
        closed = FetchAsUser("allowed.example", "/page");
        for (std::string& line : testing::Drain(console)) seen.push_back(std::move(line));
        return std::find(seen.begin(), seen.end(), "Blocking process: /usr/bin/curl") != seen.end();
      },
      30s));
  EXPECT_NE(closed.exitCode, 0);
  EXPECT_EQ(closed.output, "");

  EXPECT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  EXPECT_EQ(logService.Run({"/stop", "/uninstall"}).exitCode, 0);

  // The log service writes its lines in blocks, the rest at its stop: then the lines of the
  // filtered requests are in its file; a page without a title logs no visit.
  const std::string logged = ReadFile(activityFile);
  for (const char* line : {") Filter started - ",
                           ") Visited: (CURL) words.example/words[hotbabes nudepics sexy erotic]",
                           ") BLOCK (Adults Only): hotbabes nudepics sexy erotic",
                           ") BLOCK (Immediate): blocked.example/page"}) {
    EXPECT_THAT(logged, ::testing::HasSubstr(line));
  }
}

TEST_F(TalvofsvTest, AStopWhileTheStartWaitsForTheNetworkEndsTheStart) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "reports: tools/isolated";
  platform::testing::UdpReceiver activity;
  ASSERT_NO_FATAL_FAILURE(InstallWithoutANetwork(activity, 3600));
  ASSERT_EQ(service_.Run({"/start", "/nowait"}).exitCode, 0);
  auto attempts = [] {
    const std::vector<std::string> debug = testing::DebugLines();
    return std::count(debug.begin(), debug.end(), "Obtaining network info.");
  };
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return attempts() >= 2; }));
  // Other users wait from the start's first moment; the stop takes the hold away.
  std::string error;
  std::unique_ptr<netfilter::Nftables> nftables = netfilter::Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  EXPECT_TRUE(nftables->TableExists());

  ProgramResult stop = service_.Run({"/stop"});
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryStopped);
  EXPECT_TRUE(platform::testing::WaitUntil([&] { return !nftables->TableExists(); }))
      << "the table stayed";
  // The start went no further than its wait, and the stop ran whole, in its order.
  EXPECT_THAT(testing::Drain(activity),
              ElementsAre("(System) TALVO service stopping.", "(System) TALVO service stopped."));
  const std::vector<std::string> debug = testing::DebugLines();
  EXPECT_EQ(debug.back(), "Obtaining network info.");
  EXPECT_EQ(service_.EventLogWithStopsMarked(), "stop\n");
}

TEST_F(TalvofsvTest, AStartThatWaitsForTheNetworkLongerThanTenSecondsIsWaitedFor) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "reports: tools/isolated";
  // Twelve seconds of attempts, each one progress of the start.
  platform::testing::UdpReceiver activity;
  ASSERT_NO_FATAL_FAILURE(InstallWithoutANetwork(activity, 6));
  ProgramResult start = service_.Run({"/start"});
  EXPECT_EQ(start.exitCode, 0) << start.output << start.errors;
  EXPECT_EQ(service_.Query(), platform::testing::kQueryRunning);
  const std::vector<std::string> debug = testing::DebugLines();
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Resolving RDIP"), 6);
  EXPECT_EQ(service_.Run({"/stop"}).exitCode, 0);
}

TEST_F(TalvofsvTest, HelpShowsTheUsageAndConfigDoesNothing) {
  ProgramResult usage = service_.Run({"/HELP"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_THAT(usage.output, StartsWith("TALVOFSV\nTALVOFSV, Copyright (c) Kelderan\n\nUsage:\n"
                                       "  talvofsv [command] [command] ... [command]\n"
                                       "  Control the TALVO Filter Service service\n"));
  for (const char* quiet : {"-config", "/Monitor"}) {
    SCOPED_TRACE(quiet);
    ProgramResult result = service_.Run({quiet, "/install"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output + result.errors, "");
  }
  EXPECT_EQ(service_.Run({"/query"}).output,
            "TALVO Filter Service\nTALVO Filter Service is not installed\n");
  EXPECT_EQ(service_.Query(), kQueryNotInstalled) << "config and monitor installed nothing";
}

}  // namespace
}  // namespace morvane
