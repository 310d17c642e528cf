#include "netfilter/streams/ConnectionCutter.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/simulated/SimulatedDriver.h"
#include "netfilter/streams/ContentDecoding.h"
#include "netfilter/streams/HttpBody.h"
#include "netfilter/streams/HttpCutter.h"
#include "netfilter/streams/ObjectHandOut.h"

namespace netfilter {
namespace {

using talvolib::EndpointId;
using talvolib::Status;
using talvolibp::PartResult;
using talvolibp::PFObject;

const std::vector<int> kServiceFilters = {talvolibp::kFilterHttps,      500,
                                          talvolibp::kFilterHttp,       64,
                                          talvolibp::kFilterNews,       talvolibp::kFilterMailSend,
                                          talvolibp::kFilterMailReceive};

std::string AsText(talvolib::Bytes data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string Gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// What reached each side: bytes passed on and objects posted, in the order they went.
struct Wire : CutterOutput {
  std::mutex mutex;
  std::string server;
  std::string program;
  void ToServer(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    server.append(bytes);
  }
  void ToProgram(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    program.append(bytes);
  }
};

// One step of a connection: bytes from a side, or a side's end.
struct Step {
  enum Kind { kProgram, kServer, kProgramEnd, kServerEnd } kind;
  std::string bytes;
};

// The protocol library up over the simulated driver, with handlers that record every object
// and act as each case asks; posts land on the recording wire.
class ConnectionCutterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    talvolibp::ProtocolEventTable events;
    events.tcpConnected = [this](EndpointId connection, const talvolib::TcpConnectionInfo&) {
      for (int filter : attached)
        talvolibp::pfc_addFilter(connection, filter, 0, talvolibp::kFilterPositionLast, 0);
    };
    events.dataPartAvailable = [this](EndpointId, PFObject* object) {
      std::string line = Show(object);
      partials.push_back(line);
      return onPart ? onPart(line) : PartResult::kDefault;
    };
    events.dataAvailable = [this](EndpointId connection, PFObject* object) {
      std::string line = Show(object);
      objects.push_back(line);
      if (onObject && onObject(connection, object, line)) return;
      talvolibp::pfc_postObject(connection, object);
    };
    events.tcpPostSend = [this](EndpointId, talvolib::Bytes data) {
      wire.ToServer(AsText(data));
      return Status::kSuccess;
    };
    events.tcpPostReceive = [this](EndpointId, talvolib::Bytes data) {
      wire.ToProgram(AsText(data));
      return Status::kSuccess;
    };
    ASSERT_TRUE(talvolibp::pfc_init(events, ::testing::TempDir()));
    ASSERT_EQ(talvolib::nf_init("qvnf64", talvolibp::pfc_getNFEventHandler()), Status::kSuccess);
    talvolib::Rule all{};
    all.protocol = talvolib::kProtocolTcp;
    all.direction = talvolib::kDirectionBoth;
    all.filteringFlag = 2;
    talvolib::nf_addRule(all, false);
  }
  void TearDown() override {
    talvolibp::pfc_free();
    talvolib::nf_free();
  }

  // type, then each stream, "|" between.
  static std::string Show(PFObject* object) {
    std::string line = std::to_string(talvolibp::PFObject_getType(object));
    for (int index = 0; index < talvolibp::PFObject_getStreamCount(object); ++index) {
      line += "|" + talvolibp::StreamContents(talvolibp::PFObject_getStream(object, index));
    }
    return line;
  }

  // Runs the steps on a new connection, each piece of bytes cut into pieces of `piece` bytes
  // (0: whole).
  void Run(const std::vector<Step>& steps, std::size_t piece,
           std::vector<int> filters = kServiceFilters) {
    wire.server.clear();
    wire.program.clear();
    objects.clear();
    partials.clear();
    id = driver.OpenTcp({4242, talvolib::SocketAddress::FromText("93.184.216.34", 80).value()}).id;
    std::unique_ptr<ConnectionCutter> cutter = MakeConnectionCutter(id, filters, wire);
    for (const Step& step : steps) {
      std::string_view bytes = step.bytes;
      if (step.kind == Step::kProgramEnd) cutter->ProgramEnded();
      if (step.kind == Step::kServerEnd) cutter->ServerEnded();
      while (!bytes.empty()) {
        std::string_view part = bytes.substr(0, piece == 0 ? bytes.size() : piece);
        bytes.remove_prefix(part.size());
        if (step.kind == Step::kProgram) cutter->FromProgram(part);
        if (step.kind == Step::kServer) cutter->FromServer(part);
      }
    }
  }

  int CloseRequests() { return driver.Tcp(id).closeRequests; }

  std::vector<int> attached = kServiceFilters;
  std::function<PartResult(const std::string&)> onPart;
  // True when it consumed the object.
  std::function<bool(EndpointId, PFObject*, const std::string&)> onObject;
  std::vector<std::string> objects;
  std::vector<std::string> partials;
  Wire wire;
  EndpointId id = 0;
  talvolib::SimulatedDriver driver;
  talvolib::DriverBinding binding{"qvnf64", driver};
};

const std::vector<std::size_t> kPieces = {0, 1, 7};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string server;   // what reached the server
  std::string program;  // what reached the program
  std::vector<std::string> objects;
};

const std::string kGet = "GET /a HTTP/1.1\r\nHost: example.com\r\n\r\n";
const std::string kGetObject = "200|GET /a HTTP/1.1|Host: example.com\r\n\r\n|";

std::vector<Case> Cases() {
  std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
  std::string gzipped = Gzip(page);
  return {
      {"unknown protocol passes as it is",
       {{Step::kProgram, "SSH-2.0-client\r\n\x01\x02"}, {Step::kServer, "SSH-2.0-server\r\n"}},
       "SSH-2.0-client\r\n\x01\x02",
       "SSH-2.0-server\r\n",
       {}},
      {"keep-alive, pipelined requests pair with their responses",
       {{Step::kProgram,
         "GET /a HTTP/1.1\r\nHost: example.com\r\nAccept-Encoding: gzip, br;q=1, zstd, "
         "deflate;q=0.5, *\r\n\r\nHEAD /b HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {Step::kServer,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\nContent-Length: "
         "99\r\n\r\n"}},
       "GET /a HTTP/1.1\r\nHost: example.com\r\nAccept-Encoding: gzip, deflate;q=0.5\r\n\r\n"
       "HEAD /b HTTP/1.1\r\nHost: example.com\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\nContent-Length: "
       "99\r\n\r\n",
       {"200|GET /a HTTP/1.1|Host: example.com\r\nAccept-Encoding: gzip, deflate;q=0.5\r\n\r\n|",
        "200|HEAD /b HTTP/1.1|Host: example.com\r\n\r\n|",
        "201|HTTP/1.1 200 OK|Content-Length: 5\r\nX-EXHDR-REQUEST-HOST: "
        "example.com\r\nX-EXHDR-REQUEST: GET /a HTTP/1.1\r\n\r\n|hello",
        "201|HTTP/1.1 200 OK|Content-Length: 99\r\nX-EXHDR-REQUEST-HOST: "
        "example.com\r\nX-EXHDR-REQUEST: HEAD /b HTTP/1.1\r\n\r\n|"}},
      {"chunked body is handed out de-chunked; 304 has no body",
       {{Step::kProgram, kGet + kGet},
        {Step::kServer,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n "
         "world\r\n0\r\nTrailer: x\r\n\r\nHTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"}},
       kGet + kGet,
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello worldHTTP/1.1 304 Not "
       "Modified\r\nETag: x\r\n\r\n",
       {kGetObject, kGetObject,
        "201|HTTP/1.1 200 OK|Content-Length: 11\r\nX-EXHDR-REQUEST-HOST: "
        "example.com\r\nX-EXHDR-REQUEST: GET /a HTTP/1.1\r\n\r\n|hello world",
        "201|HTTP/1.1 304 Not Modified|ETag: x\r\nX-EXHDR-REQUEST-HOST: "
        "example.com\r\nX-EXHDR-REQUEST: GET /a HTTP/1.1\r\n\r\n|"}},
      {"gzip body is inflated; a body read to the close ends there",
       {{Step::kProgram, "GET /a HTTP/1.0\r\n\r\n"},
        {Step::kServer, "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzipped},
        {Step::kServerEnd, ""}},
       "GET /a HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page,
       {"200|GET /a HTTP/1.0|\r\n|",
        "201|HTTP/1.0 200 OK|Content-Length: " + std::to_string(page.size()) +
            "\r\nX-EXHDR-REQUEST-HOST: \r\nX-EXHDR-REQUEST: GET /a HTTP/1.0\r\n\r\n|" + page}},
      {"CONNECT turns into a tunnel after its response",
       {{Step::kProgram, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n"},
        {Step::kProgram, "\x16\x03\x01 tls"},
        {Step::kServer, "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x03 GET / HTTP"}},
       "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n\x16\x03\x01 tls",
       "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x03 GET / HTTP",
       {"200|CONNECT example.com:443 HTTP/1.1|Host: example.com:443\r\n\r\n|"}},
      {"SMTP: the message after DATA is a sent mail, its dots kept",
       {{Step::kServer, "220 mail ESMTP\r\n"},
        {Step::kProgram, "EHLO me\r\n"},
        {Step::kServer, "250-mail\r\n250 DATA\r\n"},
        {Step::kProgram, "DATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n"},
        {Step::kServer, "354 go\r\n250 ok\r\n221 bye\r\n"}},
       "EHLO me\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n",
       "220 mail ESMTP\r\n250-mail\r\n250 DATA\r\n354 go\r\n250 ok\r\n221 bye\r\n",
       {"400|Subject: hi\r\n\r\n..dot\r\n"}},
      {"POP3: a RETR reply is a received mail, listings pass",
       {{Step::kServer, "+OK ready\r\n"},
        {Step::kProgram, "LIST\r\nRETR 1\r\n"},
        {Step::kServer, "+OK 1\r\n1 20\r\n.\r\n+OK 20\r\nFrom: a\r\n\r\nbody\r\n.\r\n"}},
       "LIST\r\nRETR 1\r\n",
       "+OK ready\r\n+OK 1\r\n1 20\r\n.\r\n+OK 20\r\nFrom: a\r\n\r\nbody\r\n.\r\n",
       {"300|From: a\r\n\r\nbody\r\n"}},
      {"NNTP: articles read and posted",
       {{Step::kServer, "200 news\r\n"},
        {Step::kProgram, "ARTICLE 1\r\nPOST\r\n"},
        {Step::kServer, "220 1 <a> article\r\nNewsgroups: x\r\n\r\nhi\r\n.\r\n340 send\r\n"},
        {Step::kProgram, "Newsgroups: y\r\n\r\npost\r\n.\r\n"},
        {Step::kServer, "240 ok\r\n"}},
       "ARTICLE 1\r\nPOST\r\nNewsgroups: y\r\n\r\npost\r\n.\r\n",
       "200 news\r\n220 1 <a> article\r\nNewsgroups: x\r\n\r\nhi\r\n.\r\n340 send\r\n240 ok\r\n",
       {"900|Newsgroups: x\r\n\r\nhi\r\n", "901|Newsgroups: y\r\n\r\npost\r\n"}},
  };
}

TEST_F(ConnectionCutterTest, CutsEveryStreamTheSameWayInAnyPieces) {
  for (const Case& c : Cases()) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Run(c.steps, piece);
      EXPECT_EQ(wire.server, c.server);
      EXPECT_EQ(wire.program, c.program);
      EXPECT_EQ(objects, c.objects);
      EXPECT_EQ(CloseRequests(), 0);
    }
  }
}

TEST_F(ConnectionCutterTest, WithoutTheFilterAttachedEveryBytePassesAsItCame) {
  std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    for (bool attachedButNotGiven : {false, true}) {
      SCOPED_TRACE(c.name);
      attached = attachedButNotGiven ? std::vector<int>{} : kServiceFilters;
      Run(c.steps, 3, attachedButNotGiven ? kServiceFilters : std::vector<int>{100, 500, 64});
      std::string program, server;
      for (const Step& step : c.steps) {
        if (step.kind == Step::kProgram) server += step.bytes;
        if (step.kind == Step::kServer) program += step.bytes;
      }
      EXPECT_EQ(wire.server, server);
      EXPECT_EQ(wire.program, program);
      EXPECT_TRUE(objects.empty());
    }
  }
}

TEST_F(ConnectionCutterTest, AnAnsweredRequestIsDroppedWithItsBody) {
  onPart = [](const std::string& line) {
    return line.find("/blocked") != std::string::npos ? PartResult::kAnswered
                                                      : PartResult::kWholeObject;
  };
  const std::string blocked =
      "POST /blocked HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  for (std::size_t piece : kPieces) {
    Run({{Step::kProgram, blocked + kGet},
         {Step::kServer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
        piece);
    EXPECT_EQ(wire.server, kGet);
    EXPECT_EQ(wire.program, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], kGetObject);
    EXPECT_NE(objects[1].find("X-EXHDR-REQUEST: GET /a"), std::string::npos);
  }
}

TEST_F(ConnectionCutterTest, ADroppedArticleReadsAsAnEmptyOneAndAReplacementTakesItsPlace) {
  onObject = [](EndpointId connection, PFObject* object, const std::string& line) {
    if (line.starts_with("201")) {
      talvolibp::PFObjectPtr page = talvolibp::PFObject_create(talvolibp::kObjectHttpResponse, 3);
      using namespace std::string_view_literals;
      talvolibp::PFStream_write(talvolibp::PFObject_getStream(page.get(), 0), "HTTP/1.1 200 OK"sv);
      talvolibp::PFStream_write(talvolibp::PFObject_getStream(page.get(), 1),
                                "Content-Length: 7\r\n\r\n"sv);
      talvolibp::PFStream_write(talvolibp::PFObject_getStream(page.get(), 2), "blocked"sv);
      talvolibp::pfc_postObject(connection, page.get());
    }
    return talvolibp::PFObject_getType(object) != talvolibp::kObjectHttpRequest;
  };
  Run({{Step::kServer, "200 news\r\n"},
       {Step::kProgram, "BODY 1\r\n"},
       {Step::kServer, "222 1 <a>\r\nbad\r\n.\r\n"}},
      1);
  EXPECT_EQ(wire.program, "200 news\r\n222 1 <a>\r\n.\r\n");
  Run({{Step::kProgram, kGet}, {Step::kServer, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad"}},
      1);
  EXPECT_EQ(wire.program, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nblocked");
}

TEST_F(ConnectionCutterTest, AProgramWaitingToSendItsBodyIsToldToGoOn) {
  Run({{Step::kProgram, "PUT /u HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"},
       {Step::kProgram, "data"}},
      0);
  EXPECT_EQ(wire.program, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(wire.server, "PUT /u HTTP/1.1\r\nContent-Length: 4\r\n\r\ndata");
}

TEST_F(ConnectionCutterTest, HostileStreamsCloseTheConnectionOrPassUndecoded) {
  struct Hostile {
    const char* name;
    std::vector<Step> steps;
    bool closes;
  };
  std::string bomb = Gzip(std::string(kMaxDecodedBody + 1, 'a'));
  std::vector<Hostile> cases = {
      {"huge head", {{Step::kProgram, "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a')}}, true},
      {"bad chunk size",
       {{Step::kProgram, kGet},
        {Step::kServer, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}},
       true},
      {"two lengths",
       {{Step::kProgram, "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"}},
       true},
      {"blank before a colon",
       {{Step::kProgram, kGet}, {Step::kServer, "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\n"}},
       true},
      {"malformed request after a good one", {{Step::kProgram, kGet + "GET /\r\n\r\n"}}, true},
      {"gzip bomb",
       {{Step::kProgram, kGet},
        {Step::kServer, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                            std::to_string(bomb.size()) + "\r\n\r\n" + bomb}},
       false},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.steps, 0);
    EXPECT_EQ(CloseRequests() > 0, c.closes);
  }
  EXPECT_EQ(wire.program, cases.back().steps.back().bytes) << "the bomb went on as it came";
}

TEST_F(ConnectionCutterTest, ABodyOverTheBoundGoesOnAsItCame) {
  std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunk(1 << 20, 'z');
  std::string hex = "100000\r\n";
  Run({}, 0);
  std::unique_ptr<ConnectionCutter> cutter = MakeConnectionCutter(id, kServiceFilters, wire);
  cutter->FromProgram(kGet);
  cutter->FromServer(head);
  std::size_t chunks = kMaxCollected / chunk.size() + 2;
  for (std::size_t i = 0; i < chunks; ++i) {
    cutter->FromServer(hex);
    cutter->FromServer(chunk);
    cutter->FromServer("\r\n");
  }
  cutter->FromServer("0\r\n\r\n");
  ASSERT_TRUE(wire.program.starts_with(head));
  // Its chunks may be cut anew, but they carry the same data.
  HttpBody body = HttpBody::Chunked();
  std::string_view rest = std::string_view(wire.program).substr(head.size());
  std::uint64_t data = 0;
  while (!rest.empty() && !body.done() && !body.bad()) {
    HttpBody::Step step = body.Read(rest);
    data += step.data.size();
    rest.remove_prefix(step.consumed);
  }
  EXPECT_TRUE(body.done());
  EXPECT_EQ(data, chunks * chunk.size());
  EXPECT_EQ(objects.size(), 1u) << "only the request";
}

}  // namespace
}  // namespace netfilter
