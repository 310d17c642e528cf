#include "netfilter/linux/SocketProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "netfilter/linux/SockDiag.h"
#include "netfilter/linux/SystemAddress.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/SocketAs.h"

namespace netfilter {
namespace {

using platform::FileDescriptor;
using talvolib::SocketAddress;

SocketAddress Bound(int fd) {
  SystemAddress address;
  address.length = sizeof address.storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length);
  return FromSystem(*address.get(), address.length).value();
}

FileDescriptor Open(int type, const char* ip) {
  SystemAddress local = ToSystem(SocketAddress::FromText(ip, 0).value());
  FileDescriptor fd(socket(local.family(), type | SOCK_CLOEXEC, 0));
  EXPECT_EQ(bind(fd.get(), local.get(), local.length), 0);
  return fd;
}

// The process holding the TCP or UDP socket of local (and remote), as the proxy and the relay
// ask: the kernel names the socket, the process list its holder. 0 when none is found.
std::uint32_t SocketProcess(SockDiag& diag, std::int32_t protocol, const SocketAddress& local,
                            const SocketAddress& remote) {
  std::optional<KernelSocket> socket = diag.Socket(protocol, local, remote);
  return socket ? SocketInodeProcess(socket->inode) : 0;
}

struct Case {
  const char* name;
  int type;
  const char* ip;
};

class SocketProcessTest : public testing::TestWithParam<Case> {};

// A socket of ours is ours while it is open, and nobody's once closed.
TEST_P(SocketProcessTest, FindsTheOwnerOfAnOpenSocketOnly) {
  const Case& c = GetParam();
  const auto self = static_cast<std::uint32_t>(getpid());
  // One netlink socket for every question, as each loop of the proxy keeps one.
  SockDiag diag;
  SocketAddress local, remote;
  if (c.type == SOCK_STREAM) {
    FileDescriptor server = Open(SOCK_STREAM, c.ip);
    ASSERT_EQ(listen(server.get(), 1), 0);
    FileDescriptor client = Open(SOCK_STREAM, c.ip);
    remote = Bound(server.get());
    SystemAddress to = ToSystem(remote);
    ASSERT_EQ(connect(client.get(), to.get(), to.length), 0);
    local = Bound(client.get());
    EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolTcp, local, remote), self);
    const SocketAddress listening = remote;
    EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolTcp, listening, SocketAddress{}), self);
  } else {
    FileDescriptor socket = Open(SOCK_DGRAM, c.ip);
    local = Bound(socket.get());
    EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolUdp, local, SocketAddress{}), self);
  }
  std::int32_t protocol = c.type == SOCK_STREAM ? talvolib::kProtocolTcp : talvolib::kProtocolUdp;
  EXPECT_EQ(SocketProcess(diag, protocol, local, remote), 0U);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketProcessTest,
                         testing::Values(Case{"TcpIPv4", SOCK_STREAM, "127.0.0.1"},
                                         Case{"TcpIPv6", SOCK_STREAM, "::1"},
                                         Case{"UdpIPv4", SOCK_DGRAM, "127.0.0.1"},
                                         Case{"UdpIPv6", SOCK_DGRAM, "::1"}),
                         [](const auto& test) { return std::string(test.param.name); });

// A child that holds what the parent had open when it was made, until the parent lets it go.
class Child {
 public:
  Child() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor read(ends[0]);
    release_ = FileDescriptor(ends[1]);
    pid_ = fork();
    if (pid_ == 0) {
      release_ = FileDescriptor();
      char byte;
      _exit(static_cast<int>(::read(read.get(), &byte, 1)));
    }
  }
  ~Child() {
    release_ = FileDescriptor();
    waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  FileDescriptor release_;
  pid_t pid_ = -1;
};

// Processes that each hold many descriptors, and sockets moving between them and coming and
// going: each question names the one process that holds the socket at that moment.
TEST(SocketProcessTest, NamesTheProcessHoldingTheSocketNow) {
  SockDiag diag;
  std::vector<FileDescriptor> filler;
  for (int i = 0; i < 500; ++i) filler.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  FileDescriptor server = Open(SOCK_STREAM, "127.0.0.1");
  ASSERT_EQ(listen(server.get(), 8), 0);
  const SocketAddress remote = Bound(server.get());
  const SystemAddress to = ToSystem(remote);
  auto connected = [&] {
    FileDescriptor client = Open(SOCK_STREAM, "127.0.0.1");
    EXPECT_EQ(connect(client.get(), to.get(), to.length), 0);
    return client;
  };
  auto ask = [&](const FileDescriptor& socket) {
    return SocketProcess(diag, talvolib::kProtocolTcp, Bound(socket.get()), remote);
  };
  const auto self = static_cast<std::uint32_t>(getpid());

  FileDescriptor first = connected();
  EXPECT_EQ(ask(first), self);
  // Handed to a child: the parent was seen holding it, but holds it no more.
  const SocketAddress firstAddress = Bound(first.get());
  auto child = std::make_unique<Child>();
  first = FileDescriptor();
  EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolTcp, firstAddress, remote), child->pid());
  // A new socket of the parent's takes the descriptor number the handed one had.
  FileDescriptor second = connected();
  EXPECT_EQ(ask(second), self);
  for (int i = 0; i < 300; ++i) filler.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  FileDescriptor third = connected();
  EXPECT_EQ(ask(third), self);
  EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolTcp, firstAddress, remote), child->pid());
  EXPECT_EQ(ask(second), self);
  child.reset();
  EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolTcp, firstAddress, remote), 0U);
}

// A glance names a process only where it holds the socket now: a descriptor number it was
// seen using, now the same number of another process's socket, names nobody at a glance; the
// search finds the process that holds it.
TEST(SocketProcessTest, AGlanceNamesOnlyAProcessSeenHoldingTheSocketNow) {
  SockDiag diag;
  const auto self = static_cast<std::uint32_t>(getpid());
  auto glance = [&](const SocketAddress& local) -> std::optional<std::uint32_t> {
    std::optional<KernelSocket> socket =
        diag.Socket(talvolib::kProtocolUdp, local, SocketAddress{});
    return socket ? RecentSocketInodeProcess(socket->inode) : 0;
  };
  FileDescriptor first = Open(SOCK_DGRAM, "127.0.0.1");
  const SocketAddress firstAddress = Bound(first.get());
  EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolUdp, firstAddress, SocketAddress{}), self);
  // A program's next socket lies next to its last one.
  FileDescriptor second = Open(SOCK_DGRAM, "127.0.0.1");
  EXPECT_EQ(glance(Bound(second.get())), self);

  // Handed to a child, which takes the very descriptor number the parent was seen using.
  auto child = std::make_unique<Child>();
  const int firstNumber = first.get();
  first = FileDescriptor();
  EXPECT_EQ(glance(firstAddress), std::nullopt);
  EXPECT_EQ(SocketProcess(diag, talvolib::kProtocolUdp, firstAddress, SocketAddress{}),
            child->pid());
  // The parent's new socket takes the number the handed one had.
  FileDescriptor third = Open(SOCK_DGRAM, "127.0.0.1");
  ASSERT_EQ(third.get(), firstNumber);
  EXPECT_EQ(glance(Bound(third.get())), self);
  EXPECT_EQ(glance(firstAddress), child->pid());
  child.reset();
  EXPECT_EQ(glance(firstAddress), 0U);
}

// A program whose threads each take a new socket in turn takes descriptor numbers far apart
// again and again: each of them is found at a glance.
TEST(SocketProcessTest, AGlanceFindsASocketAtAnyOfTheLastNumbersUsed) {
  SockDiag diag;
  const auto self = static_cast<std::uint32_t>(getpid());
  auto owner = [&](const FileDescriptor& socket, bool glance) -> std::optional<std::uint32_t> {
    std::optional<KernelSocket> found =
        diag.Socket(talvolib::kProtocolUdp, Bound(socket.get()), SocketAddress{});
    if (!found) return 0;
    return glance ? RecentSocketInodeProcess(found->inode) : SocketInodeProcess(found->inode);
  };
  FileDescriptor low = Open(SOCK_DGRAM, "127.0.0.1");
  EXPECT_EQ(owner(low, false), self);
  std::vector<FileDescriptor> filler;
  for (int i = 0; i < 50; ++i) filler.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  FileDescriptor high = Open(SOCK_DGRAM, "127.0.0.1");
  EXPECT_EQ(owner(high, false), self);
  for (int turn = 0; turn < 2; ++turn) {
    low = FileDescriptor();
    low = Open(SOCK_DGRAM, "127.0.0.1");
    EXPECT_EQ(owner(low, true), self);
    high = FileDescriptor();
    high = Open(SOCK_DGRAM, "127.0.0.1");
    EXPECT_EQ(owner(high, true), self);
  }
}

// A socket's user is who made it, whoever holds it: root's process holding a socket that uid
// 1000 made holds uid 1000's socket, and root's own socket is root's.
TEST(SocketProcessTest, TheSocketsUserIsWhoMadeItNotWhoHoldsIt) {
  SockDiag diag;
  FileDescriptor server = Open(SOCK_STREAM, "127.0.0.1");
  ASSERT_EQ(listen(server.get(), 2), 0);
  const SocketAddress remote = Bound(server.get());
  const SystemAddress to = ToSystem(remote);
  for (const uid_t user : {1000U, 0U}) {
    FileDescriptor client = platform::testing::SocketAs(user, AF_INET, SOCK_STREAM);
    ASSERT_EQ(connect(client.get(), to.get(), to.length), 0);
    std::optional<KernelSocket> found =
        diag.Socket(talvolib::kProtocolTcp, Bound(client.get()), remote);
    ASSERT_TRUE(found) << user;
    EXPECT_EQ(found->uid, user);
    EXPECT_EQ(SocketInodeProcess(found->inode), static_cast<std::uint32_t>(getpid()));
  }
}

}  // namespace
}  // namespace netfilter
