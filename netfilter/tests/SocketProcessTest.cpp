#include "netfilter/linux/SocketProcess.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "netfilter/linux/SystemAddress.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "platform/FileDescriptor.h"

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
  SocketAddress local, remote;
  if (c.type == SOCK_STREAM) {
    FileDescriptor server = Open(SOCK_STREAM, c.ip);
    ASSERT_EQ(listen(server.get(), 1), 0);
    FileDescriptor client = Open(SOCK_STREAM, c.ip);
    remote = Bound(server.get());
    SystemAddress to = ToSystem(remote);
    ASSERT_EQ(connect(client.get(), to.get(), to.length), 0);
    local = Bound(client.get());
    EXPECT_EQ(SocketProcess(talvolib::kProtocolTcp, local, remote), self);
    EXPECT_EQ(SocketProcess(talvolib::kProtocolTcp, remote, SocketAddress{}), self);  // listening
  } else {
    FileDescriptor socket = Open(SOCK_DGRAM, c.ip);
    local = Bound(socket.get());
    EXPECT_EQ(SocketProcess(talvolib::kProtocolUdp, local, SocketAddress{}), self);
  }
  std::int32_t protocol = c.type == SOCK_STREAM ? talvolib::kProtocolTcp : talvolib::kProtocolUdp;
  EXPECT_EQ(SocketProcess(protocol, local, remote), 0U);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketProcessTest,
                         testing::Values(Case{"TcpIPv4", SOCK_STREAM, "127.0.0.1"},
                                         Case{"TcpIPv6", SOCK_STREAM, "::1"},
                                         Case{"UdpIPv4", SOCK_DGRAM, "127.0.0.1"},
                                         Case{"UdpIPv6", SOCK_DGRAM, "::1"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace netfilter
