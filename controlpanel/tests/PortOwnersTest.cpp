// The port-owner list: the machine's endpoints with their processes.
#include "controlpanel/system/PortOwners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/SystemPaths.h"

namespace morvane {
namespace {

// FormatIPv4 reads the value most significant byte first, and SwapPortBytes swaps only the low 16
// bits: 0xABCD1F90 gives 0xABCD901F. Process id 0 has a fixed name.
TEST(PortOwners, Conversions) {
  EXPECT_EQ(FormatIPv4(0x7F000001), "127.0.0.1");
  EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
  EXPECT_EQ(SwapPortBytes(0xABCD1F90), 0xABCD901Fu);
  EXPECT_EQ(GetProcessName(0), "[System Process]");
  EXPECT_EQ(GetProcessName(getpid()), platform::SystemPaths::AppExe());
}

TEST(PortOwners, AListeningSocketOfThisProcessIsListedWithItsProgram) {
  ASSERT_TRUE(IsIpHlpApiLoaded());
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string text;
  ListTcpConnections(text);
  // The socket is closed only after the listing, so it is still listening while the list is taken.
  close(listener);
  const std::string line = std::to_string(getpid()) + "\t" +
                           std::to_string(ntohs(address.sin_port)) + "\tTCP\t0.0.0.0:0" +
                           std::string(12, ' ') + "\t" + platform::SystemPaths::AppExe() + "\r\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

}  // namespace
}  // namespace morvane
