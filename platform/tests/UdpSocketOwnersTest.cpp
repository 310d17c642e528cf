#include "platform/UdpSocketOwners.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/FileDescriptor.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/SocketAs.h"
#include "platform/testing/UdpReceiver.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

sockaddr_in Address(const char* ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// A UDP socket made as the user, bound with SO_REUSEADDR, so sockets of several users may share
// the port; IPv6 for an IPv6 address.
FileDescriptor SharingSocketOf(uid_t user, const char* ip, std::uint16_t port) {
  const bool v6 = std::string_view(ip).find(':') != std::string_view::npos;
  FileDescriptor fd = testing::SocketAs(user, v6 ? AF_INET6 : AF_INET, SOCK_DGRAM);
  const int on = 1;
  EXPECT_EQ(setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  if (v6) {
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &local.sin6_addr);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  } else {
    const sockaddr_in local = Address(ip, port);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  }
  return fd;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin6_port);  // where sin_port is too
}

TEST(UdpSocketOwnersTest, NamesTheOwnerOfEverySocketAtTheAddress) {
  // Tests run at once share the machine's tables: a port of another's could be taken for ours.
  if (!testing::InIsolatedNetwork()) GTEST_SKIP() << "needs tools/isolated";
  std::string error;
  ASSERT_TRUE(testing::EnterPrivateNetwork({}, error)) << error;
  FileDescriptor root = SharingSocketOf(0, "127.0.0.1", 0);
  const std::uint16_t port = BoundPort(root.get());
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.1", port)), ElementsAre(0U));
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.2", port)), IsEmpty());

  // A user's socket on any address shares the port: either could have sent from 127.0.0.1.
  FileDescriptor user = SharingSocketOf(1000, "0.0.0.0", port);
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.1", port)), UnorderedElementsAre(0U, 1000U));
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.2", port)), ElementsAre(1000U));
  // A connected socket is still bound where it sends from.
  const sockaddr_in to = Address("127.0.0.1", 9);
  ASSERT_EQ(connect(root.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.1", port)), UnorderedElementsAre(0U, 1000U));
  root = FileDescriptor();
  user = FileDescriptor();
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.1", port)), IsEmpty());

  // An IPv6 socket on any address, or on the IPv4-mapped one, takes IPv4 too.
  FileDescriptor dualStack = SharingSocketOf(1001, "::", 0);
  const std::uint16_t dualPort = BoundPort(dualStack.get());
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.1", dualPort)), ElementsAre(1001U));
  FileDescriptor mapped = SharingSocketOf(1002, "::ffff:127.0.0.3", 0);
  const std::uint16_t mappedPort = BoundPort(mapped.get());
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.3", mappedPort)), ElementsAre(1002U));
  EXPECT_THAT(UdpSocketOwners(Address("127.0.0.1", mappedPort)), IsEmpty());
}

}  // namespace
}  // namespace platform
