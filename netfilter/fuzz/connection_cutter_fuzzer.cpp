// Filtered connections: the input is a list of filter types (one byte each, up to a zero byte),
// then steps, each a byte naming the side (even: the program, odd: the server; 0xFF ends that
// side) followed by the step's bytes up to the next zero byte. The protocol library is up and
// its handler posts every object it gets, or, for a partial object that asks, answers it or asks
// for it whole. Beyond the sanitizers' checks: a connection without a filter that brings objects
// passes every byte unchanged, and nothing goes either way after a refusal.
#include <string>
#include <vector>

#include "netfilter/fuzz/CutterSteps.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/streams/ConnectionCutter.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace talvolibp;
using platform::testing::FuzzInput;
using platform::testing::FuzzRequire;

constexpr talvolib::EndpointId kConnection = 7;

struct Wire : netfilter::CutterOutput {
  std::string server;
  std::string program;
  bool rejected = false;
  void ToServer(std::string_view bytes) override {
    FuzzRequire(!rejected, "nothing goes on after a refusal");
    server.append(bytes);
  }
  void ToProgram(std::string_view bytes) override {
    FuzzRequire(!rejected, "nothing goes on after a refusal");
    program.append(bytes);
  }
  void Reject(std::string_view reason) override {
    FuzzRequire(!reason.empty() && !rejected, "one refusal, with its reason");
    rejected = true;
  }
};

Wire* posts = nullptr;
std::vector<int> attached;

Bytes AsBytes(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void StartLibrary() {
  ProtocolEventTable events;
  events.tcpConnected = [](EndpointId id, const talvolib::TcpConnectionInfo&) {
    for (int filter : attached) pfc_addFilter(id, filter, 0, kFilterPositionLast, 0);
  };
  events.dataPartAvailable = [](EndpointId, PFObject* object) {
    if (StreamContents(PFObject_getStream(object, 0)).find("answer") != std::string::npos) {
      return PartResult::kAnswered;
    }
    return StreamContents(PFObject_getStream(object, 1)).find("html") != std::string::npos
               ? PartResult::kWholeObject
               : PartResult::kDefault;
  };
  events.tcpPostSend = [](EndpointId, Bytes data) {
    posts->ToServer(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return Status::kSuccess;
  };
  events.tcpPostReceive = [](EndpointId, Bytes data) {
    posts->ToProgram(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return Status::kSuccess;
  };
  FuzzRequire(pfc_init(events, platform::testing::FuzzMachine().Path()), "the library starts");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  attached.clear();
  for (char type : input.TakeUntilZero()) {
    static constexpr int kTypes[] = {kFilterHttps,    kFilterHttp, kFilterMailReceive,
                                     kFilterMailSend, kFilterNews, 64};
    attached.push_back(kTypes[static_cast<unsigned char>(type) % std::size(kTypes)]);
  }
  Wire wire;
  posts = &wire;
  talvolib::DriverEventTable library = pfc_getNFEventHandler();
  talvolib::TcpConnectionInfo info;
  library.tcpConnected(kConnection, info);
  {
    std::unique_ptr<netfilter::ConnectionCutter> cutter =
        netfilter::MakeConnectionCutter(kConnection, attached, wire);
    std::string fromProgram, fromServer;
    while (!input.Rest().empty()) {
      const uint8_t side = input.TakeByte();
      netfilter::fuzzing::Step(*cutter, side, input.TakeUntilZero(), fromProgram, fromServer);
    }
    if (!netfilter::BringsObjects(attached)) {
      FuzzRequire(wire.server == fromProgram && wire.program == fromServer,
                  "an unfiltered connection passes every byte unchanged");
    }
  }
  library.tcpClosed(kConnection, info);
  return 0;
}
