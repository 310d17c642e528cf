/*
 * Tests the protocol library chained over the packet filter the way the filter service chains
 * them. pfc_init gets a ProtocolEventTable whose post entries call nf_tcpPostSend and
 * nf_tcpPostReceive. The DriverEventTable from pfc_getNFEventHandler goes to nf_init with its
 * tcpReceive wrapped to count plain data. By default the fixture's handlers attach kServiceFilters
 * on connect and post each object unchanged; tests override them through std::function members.
 * The simulated driver's DeliverObject and DeliverPartialObject push objects through the chain.
 */
#include "netfilter/protocolfilter/ProtocolFilter.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/simulated/SimulatedDriver.h"

namespace talvolibp {
namespace {

using talvolib::DriverEventTable;
using talvolib::ObjectContent;
using talvolib::SimulatedDriver;
using talvolib::TcpConnectionInfo;
using talvolib::TcpRecord;
using talvolib::Verdict;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Attached in this order, and tests compare the driver record's filter list with this exact
// vector.
const std::vector<int> kServiceFilters = {
    kFilterHttps, 500, kFilterHttp, 64, kFilterNews, kFilterMailSend, kFilterMailReceive};

// Reads the header block from stream 1 into a new header and returns the first named field's
// value. The "0  " expectation below shows it yields an empty value when the field is absent.
std::string Field(PFObject* object, const char* name) {
  PFHeaderPtr header = PFHeader_create();
  pfc_readHeader(PFObject_getStream(object, 1), header.get());
  return PFHeaderField_getValue(PFHeader_findFirstField(header.get(), name));
}

// Counts the named fields by the number PFHeader_removeFields returns. It removes them from a
// header read into a fresh object, not from the object's own stream.
int FieldCount(PFObject* object, const char* name) {
  PFHeaderPtr header = PFHeader_create();
  pfc_readHeader(PFObject_getStream(object, 1), header.get());
  return PFHeader_removeFields(header.get(), name, -1);
}

// Three streams: request line, header block ending in a blank line, and an empty body.
const ObjectContent kRequest = {
    kObjectHttpRequest, {"GET /a HTTP/1.1", "Host: example.com\r\nAccept: */*\r\n\r\n", ""}};

// extraFields lands before the blank line, so it adds header fields.
ObjectContent Response(std::string extraFields = "") {
  return {kObjectHttpResponse,
          {"HTTP/1.1 200 OK", "Content-Type: text/html\r\n" + extraFields + "\r\n", "<p>hi</p>"}};
}

// Opened the way the filter service opens it: the protocol library gets the service's table
// (posts going to the packet filter), the packet filter gets the library's driver table with
// the data entry wrapped.
class ProtocolChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ProtocolEventTable events;
    events.tcpConnected = [this](EndpointId id, const TcpConnectionInfo& info) {
      // A set onConnected replaces the default entirely, including attaching kServiceFilters.
      if (onConnected) return onConnected(id, info);
      for (int filter : kServiceFilters) pfc_addFilter(id, filter, 0, kFilterPositionLast, 0);
    };
    events.tcpClosed = [this](EndpointId, const TcpConnectionInfo&) { ++closedEvents_; };
    events.dataAvailable = [this](EndpointId id, PFObject* object) {
      ++objectsSeen_;
      if (onObject) return onObject(id, object);
      pfc_postObject(id, object);
    };
    events.dataPartAvailable = [this](EndpointId id, PFObject* object) {
      // Without onPart, every partial object gets kDefault.
      return onPart ? onPart(id, object) : PartResult::kDefault;
    };
    events.tcpPostSend = talvolib::nf_tcpPostSend;
    events.tcpPostReceive = talvolib::nf_tcpPostReceive;
    ASSERT_TRUE(pfc_init(events, ::testing::TempDir()));

    // The wrapper counts data the library receives through its plain data entry, before passing it
    // on unchanged.
    DriverEventTable table = pfc_getNFEventHandler();
    talvolib::TcpDataEvent libraryReceive = table.tcpReceive;
    table.tcpReceive = [this, libraryReceive](EndpointId id, talvolib::Bytes data) {
      ++plainReceives_;
      libraryReceive(id, data);
    };
    ASSERT_EQ(talvolib::nf_init("qvnf64", table), Status::kSuccess);
    talvolib::Rule web{};
    web.protocol = talvolib::kProtocolTcp;
    web.direction = talvolib::kDirectionBoth;
    // Same byte order the port swap in the packet filter tests produces, and the same flag 18
    // their filtered rules use.
    web.remotePort = htons(80);
    web.filteringFlag = 18;
    talvolib::nf_addRule(web, false);
  }
  void TearDown() override {
    // The protocol library is freed before the packet filter it feeds.
    pfc_free();
    talvolib::nf_free();
  }

  // Port 80 matches the rule added in SetUp, so every opened connection is filtered.
  EndpointId Open() {
    return driver_.OpenTcp({4242, talvolib::SocketAddress::FromText("93.184.216.34", 80).value()})
        .id;
  }

  // Set before the traffic that uses them.
  std::function<void(EndpointId, const TcpConnectionInfo&)> onConnected;
  std::function<void(EndpointId, PFObject*)> onObject;
  std::function<PartResult(EndpointId, PFObject*)> onPart;

  SimulatedDriver driver_;
  talvolib::DriverBinding binding_{"qvnf64", driver_};
  std::atomic<int> closedEvents_{0}, objectsSeen_{0}, plainReceives_{0};
};

// All of kServiceFilters are accepted in order. The three further calls all return false, and the
// record still holds exactly kServiceFilters, even after the close.
TEST_F(ProtocolChain, FiltersAreAttachedInOrderAndKeptInTheRecord) {
  std::vector<bool> refused;
  onConnected = [&](EndpointId id, const TcpConnectionInfo&) {
    for (int filter : kServiceFilters) pfc_addFilter(id, filter, 0, kFilterPositionLast, 0);
    refused = {pfc_addFilter(id, kFilterHttp, 0, kFilterPositionLast, 0),
               pfc_addFilter(id, 700, 0, 1, 0), pfc_addFilter(id + 1000, 700, 0, 3, 0)};
  };
  EndpointId id = Open();
  EXPECT_THAT(refused, ElementsAre(false, false, false));
  EXPECT_EQ(driver_.Tcp(id).filters, kServiceFilters);
  driver_.CloseTcp(id);
  TcpRecord closed = driver_.Tcp(id);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.filters, kServiceFilters);
  EXPECT_EQ(closedEvents_, 1);
  // After the close the endpoint is no longer followed, so adding a filter fails.
  EXPECT_FALSE(pfc_addFilter(id, 123, 0, kFilterPositionLast, 0)) << "no longer followed";
}

// Filters added after nf_tcpClose inside tcpConnected are still recorded, and the close still
// produces one closed event.
TEST_F(ProtocolChain, AProgramClosedOnConnectStillGetsItsFilters) {
  onConnected = [&](EndpointId id, const TcpConnectionInfo&) {
    talvolib::nf_tcpClose(id);
    for (int filter : kServiceFilters) pfc_addFilter(id, filter, 0, kFilterPositionLast, 0);
  };
  TcpRecord connection = driver_.Tcp(Open());
  EXPECT_TRUE(connection.closed);
  EXPECT_EQ(connection.filters, kServiceFilters);
  EXPECT_EQ(closedEvents_, 1);
}

// The handler reads the header, adds X-Tag at position 0 so it precedes Host, resets the block,
// and writes it back. The request goes out with the rewritten header.
TEST_F(ProtocolChain, PostedObjectsGoOnAsTheirBytes) {
  EndpointId id = Open();
  onObject = [](EndpointId endpoint, PFObject* request) {
    PFHeaderPtr header = PFHeader_create();
    PFStream* block = PFObject_getStream(request, 1);
    pfc_readHeader(block, header.get());
    PFHeader_addField(header.get(), "X-Tag", "1", 0);
    PFStream_reset(block);
    pfc_writeHeader(block, header.get());
    pfc_postObject(endpoint, request);
  };
  EXPECT_EQ(driver_.DeliverObject(id, kRequest).verdict, Verdict::kFiltered);
  EXPECT_THAT(
      driver_.Tcp(id).sent,
      ElementsAre("GET /a HTTP/1.1\r\nX-Tag: 1\r\nHost: example.com\r\nAccept: */*\r\n\r\n"));

  // A block page posted in place of the request.
  onObject = [](EndpointId endpoint, PFObject*) {
    // 15 characters: "<html>" 6, "\n" 1, "\r" 1, "</html>" 7, matching the Content-Length the
    // expectation shows.
    std::string page = "<html>\n\r</html>";
    PFObjectPtr answer = PFObject_create(kObjectHttpResponse, 3);
    PFStream_write(PFObject_getStream(answer.get(), 0), std::string_view("HTTP/1.1 200 OK"));
    PFHeaderPtr header = PFHeader_create();
    PFHeader_addField(header.get(), "Content-Type", "text/html", -1);
    PFHeader_addField(header.get(), "Content-Length", std::to_string(page.size()), -1);
    pfc_writeHeader(PFObject_getStream(answer.get(), 1), header.get());
    PFStream_write(PFObject_getStream(answer.get(), 2), page);
    pfc_postObject(endpoint, answer.get());
  };
  driver_.DeliverObject(id, kRequest);
  TcpRecord connection = driver_.Tcp(id);
  // The block page replaced the second request, so sent still holds only the first one and the
  // page went to received.
  EXPECT_EQ(connection.sent.size(), 1u) << "the blocked request did not go out";
  EXPECT_THAT(connection.received,
              ElementsAre("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\n"
                          "\r\n<html>\n\r</html>"));
}

// Responses pair with requests in order: the first with /a, the second with /b. The third has no
// request left, so the handler sees no host field and empty values.
TEST_F(ProtocolChain, ResponsesNameTheirRequestButOnlyToTheHandler) {
  EndpointId id = Open();
  ObjectContent second = kRequest;
  second.streams[0] = "GET /b?q=1 HTTP/1.1";
  driver_.DeliverObject(id, kRequest);
  driver_.DeliverObject(id, second);

  std::vector<std::string> seen;
  onObject = [&](EndpointId endpoint, PFObject* response) {
    seen.push_back(std::to_string(FieldCount(response, kRequestHostField)) + " " +
                   Field(response, kRequestHostField) + " " + Field(response, kRequestLineField));
    pfc_postObject(endpoint, response);
  };
  // A server may not choose the address its answer is judged by.
  driver_.DeliverObject(id, Response("X-EXHDR-REQUEST-HOST: allowed.example\r\n"));
  driver_.DeliverObject(id, Response());
  driver_.DeliverObject(id, Response());
  EXPECT_THAT(seen, ElementsAre("1 example.com GET /a HTTP/1.1",
                                "1 example.com GET /b?q=1 HTTP/1.1", "0  "));
  // The added fields are for the handler only; the bytes delivered are the response as the server
  // sent it.
  for (const std::string& bytes : driver_.Tcp(id).received) {
    EXPECT_EQ(bytes, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>hi</p>");
  }
}

// Each response pairs with the oldest request that went on and whose response has not ended,
// whatever became of the requests and responses before it: answered, passed as it arrived, or
// asked for whole and then passed whole.
TEST_F(ProtocolChain, ResponsesPairOnlyWithRequestsThatWentOn) {
  EndpointId id = Open();
  auto request = [](std::string path) {
    ObjectContent content = kRequest;
    content.streams[0] = "GET " + path + " HTTP/1.1";
    return content;
  };
  std::vector<std::string> seen;
  onObject = [&](EndpointId endpoint, PFObject* object) {
    if (PFObject_getType(object) == kObjectHttpResponse) {
      seen.push_back(Field(object, kRequestLineField));
    } else if (StreamContents(PFObject_getStream(object, 0)).find("withheld") !=
               std::string::npos) {
      return;
    }
    pfc_postObject(endpoint, object);
  };
  onPart = [](EndpointId, PFObject* object) {
    std::string fields = StreamContents(PFObject_getStream(object, 1));
    if (fields.find("Answer: 4") != std::string::npos) return PartResult::kAnswered;
    return fields.find("Whole: 1") != std::string::npos ? PartResult::kWholeObject
                                                        : PartResult::kDefault;
  };
  driver_.DeliverObject(id, request("/withheld"));
  for (const char* path : {"/a", "/b", "/c", "/d"}) driver_.DeliverObject(id, request(path));
  driver_.DeliverPartialObject(id, Response("Answer: 4\r\n"));  // /a's
  driver_.DeliverPartialObject(id, Response());                 // /b's, which goes on as it comes
  driver_.DeliverPartialObject(id, Response("Whole: 1\r\n"));   // /c's, which is held
  ResponsePassedWhole(id);                                      // but goes on whole after all
  driver_.DeliverObject(id, Response());
  EXPECT_THAT(seen, ElementsAre("GET /d HTTP/1.1"));
}

// Only the mail-send filter is attached. An HTTP response passes as plain data through the wrapped
// entry, and only the mail object reaches the object handler.
TEST_F(ProtocolChain, ObjectsWithoutTheirFilterPassAsPlainData) {
  onConnected = [](EndpointId id, const TcpConnectionInfo&) {
    pfc_addFilter(id, kFilterMailSend, 0, kFilterPositionLast, 0);
  };
  EndpointId id = Open();
  EXPECT_EQ(driver_.DeliverObject(id, Response()).verdict, Verdict::kPassed);
  EXPECT_EQ(objectsSeen_, 0);
  EXPECT_EQ(plainReceives_, 1) << "through the wrapped data entry";
  EXPECT_THAT(driver_.Tcp(id).received,
              ElementsAre("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>hi</p>"));

  EXPECT_EQ(driver_.DeliverObject(id, {kObjectMailSent, {"To: a@b\r\n\r\nhi"}}).verdict,
            Verdict::kFiltered);
  EXPECT_EQ(objectsSeen_, 1);
}

// For a read-only object, pfc_postObject returns false. Resetting its body stream does not change
// what is delivered.
TEST_F(ProtocolChain, ReadOnlyObjectsAreShownAndGoOnUnchanged) {
  EndpointId id = Open();
  bool posted = true;
  onObject = [&](EndpointId endpoint, PFObject* object) {
    PFStream_reset(PFObject_getStream(object, 2));
    posted = pfc_postObject(endpoint, object);
  };
  ObjectContent copy = Response();
  copy.readOnly = true;
  EXPECT_EQ(driver_.DeliverObject(id, copy).verdict, Verdict::kFiltered);
  EXPECT_FALSE(posted);
  EXPECT_THAT(driver_.Tcp(id).received,
              ElementsAre("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>hi</p>"));
}

// The driver reports the handler's choice for a partial object. Neither choice calls the
// whole-object handler or sends anything.
TEST_F(ProtocolChain, PartialObjectsReturnTheHandlersChoice) {
  EndpointId id = Open();
  onPart = [](EndpointId, PFObject* object) {
    return PFObject_getType(object) == kObjectHttpRequest ? PartResult::kAnswered
                                                          : PartResult::kWholeObject;
  };
  EXPECT_EQ(driver_.DeliverPartialObject(id, kRequest).part, PartResult::kAnswered);
  EXPECT_EQ(driver_.DeliverPartialObject(id, Response()).part, PartResult::kWholeObject);
  EXPECT_EQ(objectsSeen_, 0);
  EXPECT_THAT(driver_.Tcp(id).sent, IsEmpty());
}

// pfc_free returns only after the blocked object handler finishes. The packet filter keeps
// running, so later objects pass as plain data and objectsSeen_ stays 1.
TEST_F(ProtocolChain, FreeWaitsForHandlersAndLeavesTrafficFlowing) {
  EndpointId id = Open();
  std::promise<void> entered, release;
  std::atomic<bool> handlerDone{false};
  onObject = [&](EndpointId, PFObject*) {
    entered.set_value();
    release.get_future().wait();
    handlerDone = true;
  };
  std::thread traffic([&] { driver_.DeliverObject(id, kRequest); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::atomic<bool> doneWhenFreed{false};
  std::thread stopper([&] {
    pfc_free();
    doneWhenFreed = handlerDone.load();
  });
  release.set_value();
  stopper.join();
  traffic.join();
  EXPECT_TRUE(doneWhenFreed);

  // The packet filter still runs: objects now pass as plain data, unseen.
  EXPECT_EQ(driver_.DeliverObject(id, Response()).verdict, Verdict::kPassed);
  // The request held by the handler was never posted, so only the later response reached received.
  EXPECT_EQ(driver_.Tcp(id).received.size(), 1u);
  EXPECT_EQ(objectsSeen_, 1);
}

// A second start fails while the library is up. After a free, a missing folder fails, and the
// final successful start is freed by TearDown.
TEST_F(ProtocolChain, RefusesASecondStartAndAMissingFolder) {
  EXPECT_FALSE(pfc_init(ProtocolEventTable{}, ::testing::TempDir())) << "up already";
  pfc_free();
  EXPECT_FALSE(pfc_init(ProtocolEventTable{}, ::testing::TempDir() + "/no/such/folder"));
  EXPECT_TRUE(pfc_init(ProtocolEventTable{}, ::testing::TempDir()));
}

}  // namespace
}  // namespace talvolibp
