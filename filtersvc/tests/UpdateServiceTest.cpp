// The filter service and the update service together: a host that the update server adds to a
// category list is blocked once the update service has fetched the list and the filter
// service has taken the reload it asked for, neither service restarted. The filter service
// runs here on the simulated driver; talvousv runs as a service of the private machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "filtersvc/tests/ServiceWorkMachine.h"
#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "netfilter/protocolfilter/ProtocolObject.h"
#include "platform/testing/HttpFileServer.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

class UpdateServiceTest : public testing::ServiceWorkMachine {
 protected:
  // Whether a request for the host is answered with the block page.
  bool Blocked(const std::string& host) {
    talvolib::TcpRecord connection = Connect("93.184.216.34");
    driver_.DeliverObject(
        connection.id,
        {talvolibp::kObjectHttpRequest,
         {"GET / HTTP/1.1", "Host: " + host + "\r\nUser-Agent: Mozilla/5.0\r\n\r\n", ""}});
    return !driver_.Tcp(connection.id).received.empty();
  }

  platform::testing::ServiceCleanup cleanup_;
};

TEST_F(UpdateServiceTest, AHostAddedOnTheUpdateServerIsBlockedAfterThePassAndTheReload) {
  WriteScrambled(FiltDir.Get() + "QVAdult.dat", "M adultsite.example\r\n");
  ASSERT_TRUE(Start());
  Pass(5s);
  ASSERT_TRUE(Blocked("adultsite.example"));
  EXPECT_FALSE(Blocked("newadult.example"));

  // A pass counts as done, and asks for the reload, once the last file of the list, the
  // country database, has come: the server has the whole set.
  platform::testing::HttpFileServer server;
  for (const char* name :
       {"QVCfgs.dat", "QVAuctions.dat", "QVChat.dat", "QVChatflags.dat", "QVDating.dat",
        "QVFiltList.dat", "QVFreeEmail.dat", "QVGambling.dat", "QVJobs.dat", "QVK12.dat",
        "QVK12fun.dat", "QVMalUri.dat", "QVPrivacy.dat", "QVProxies.dat", "QVSclNet.dat",
        "QVAds.dat", "QVSearchWords.dat"}) {
    server.Put(name, EncodeDataBytes(""));
  }
  server.Put("ip58.dat", std::string("\xe1\xff\xff\x6f\xff\xff", 6));  // one record, two leaves
  server.Put("QVAdult.dat", EncodeDataBytes("M adultsite.example\r\nM newadult.example\r\n"));
  testing::StoreText("UDS", server.Host());
  // The update service beside the filter service, in the parental product's program folder.
  const std::string appDir = AppDir.Get();
  for (const char* program : {"talvousv", "talvosup"}) {
    std::filesystem::copy_file(platform::testing::ProgramPath(program), appDir + program);
  }
  root_.WriteFile(appDir.substr(root_.Path().size()) + "#QV.txt", "");
  const platform::testing::ServiceProgram update(appDir + "talvousv", "TALVOUSV");
  ASSERT_EQ(update.Run({"/install", "/start"}).exitCode, 0);
  ASSERT_TRUE(platform::testing::WaitUntil([] { return testing::StoredBool("RLD"); }, 60s));
  EXPECT_EQ(DecodeDataBytes(platform::testing::ReadFile(FiltDir.Get() + "QVAdult.dat")),
            "M adultsite.example\r\nM newadult.example\r\n");

  Pass(15s);
  EXPECT_FALSE(testing::StoredBool("RLD"));
  EXPECT_TRUE(Blocked("newadult.example"));
  EXPECT_TRUE(Blocked("adultsite.example"));
  EXPECT_EQ(update.Query(), platform::testing::kQueryRunning);
  EXPECT_EQ(update.Run({"/stop", "/uninstall"}).exitCode, 0);
}

}  // namespace
}  // namespace morvane
