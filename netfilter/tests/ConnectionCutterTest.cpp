/*
 * Drives ConnectionCutter end to end. A simulated driver and the protocol library stand in for the
 * network, the cutter made by MakeConnectionCutter is fed program and server bytes step by step,
 * and Wire records what each side received and every refusal. SetUp installs event handlers that
 * attach the listed filters on connect, record each object as one text line, answer part checks
 * through onPart, and post whole objects back unless onObject takes them. The library's sends and
 * receives land on the wire. Run resets the recordings, opens a new connection and feeds the steps
 * in pieces of every size in kPieces, so a case must give the same result however its bytes are
 * split.
 */
#include "netfilter/streams/ConnectionCutter.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/simulated/SimulatedDriver.h"
#include "netfilter/streams/CollectionBudget.h"
#include "netfilter/streams/ContentDecoding.h"
#include "netfilter/streams/HttpBody.h"
#include "netfilter/streams/HttpCutter.h"
#include "netfilter/streams/ObjectHandOut.h"
#include "netfilter/streams/ProtocolSniffer.h"
#include "netfilter/tests/TlsTestPeer.h"

namespace netfilter {
namespace {

using talvolib::EndpointId;
using talvolib::Status;
using talvolibp::PartResult;
using talvolibp::PFObject;

// The filters attached on connect by default and given to each cutter. Tests take entries away
// from one list or the other to see protocols pass untouched.
const std::vector<int> kServiceFilters = {talvolibp::kFilterHttps,      500,
                                          talvolibp::kFilterHttp,       64,
                                          talvolibp::kFilterNews,       talvolibp::kFilterMailSend,
                                          talvolibp::kFilterMailReceive};

std::string AsText(talvolib::Bytes data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string Gzip(std::string_view text) {
  z_stream stream{};
  // A windowBits of 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib
  // stream.
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The output buffer is sized from deflateBound plus slack, so one deflate call with Z_FINISH can
  // write everything; total_out then trims the buffer to the real size.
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

// A ClientHello as OpenSSL's client sends it, naming the server.
std::string ClientHello(const char* serverName) {
  tls::SslContextPtr context(SSL_CTX_new(TLS_client_method()));
  testing::TlsTestPeer client(context.get());
  // The name must be set before the first Step, since the hello is written in that step.
  SSL_set_tlsext_host_name(client.ssl(), serverName);
  SSL_set_connect_state(client.ssl());
  client.Step();
  return client.Take();
}

// What reached each side: bytes passed on and objects posted, in the order they went; and why
// the connection was refused.
struct Wire : CutterOutput {
  std::mutex mutex;
  std::string server;
  std::string program;
  std::vector<std::string> refusals;
  std::string serverName;                  // the TLS hello's, as the driver gives it
  CollectionBudget* userBudget = nullptr;  // the connection's user's part
  std::string_view ServerName() const override { return serverName; }
  CollectionBudget* UserBudget() const override { return userBudget; }
  // Only records the reason. The tests count refusals and compare the bytes that had already
  // reached each side.
  void Reject(std::string_view reason) override {
    std::lock_guard lock(mutex);
    refusals.emplace_back(reason);
  }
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
  // The two End kinds carry no bytes; Run turns them into the cutter's end calls.
  enum Kind { kProgram, kServer, kProgramEnd, kServerEnd } kind;
  std::string bytes;
};

// The protocol library up over the simulated driver, with handlers that record every object
// and act as each case asks; posts land on the recording wire.
class ConnectionCutterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    talvolibp::ProtocolEventTable events;
    // Attaches the filters listed in `attached`. This list can differ from the one given to the
    // cutter, so a test can have a filter attached but not given, or given but not attached.
    events.tcpConnected = [this](EndpointId connection, const talvolib::TcpConnectionInfo&) {
      for (int filter : attached)
        talvolibp::pfc_addFilter(connection, filter, 0, talvolibp::kFilterPositionLast, 0);
    };
    // Every part check is recorded. By default, lines starting with "201", the responses in the
    // cases below, are read whole, and everything else gets the default answer.
    events.dataPartAvailable = [this](EndpointId, PFObject* object) {
      std::string line = Show(object);
      partials.push_back(line);
      if (onPart) return onPart(line);
      // As for a page the response filter reads.
      return line.starts_with("201") ? PartResult::kWholeObject : PartResult::kDefault;
    };
    // Records the object, then posts it back unchanged so the cutter's output reaches the wire.
    // When onObject returns true it has taken the object, and nothing is posted for it here.
    events.dataAvailable = [this](EndpointId connection, PFObject* object) {
      std::string line = Show(object);
      objects.push_back(line);
      if (onObject && onObject(connection, object, line)) return;
      talvolibp::pfc_postObject(connection, object);
    };
    // Bytes the library sends toward the server, and those it delivers toward the program, are
    // appended to the wire as the bytes that went on.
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
    // A single rule over TCP in both directions, added after init, covers each connection the
    // tests open.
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
    // Prints the object's type number, then each stream after a "|". The request for kGet shows as
    // kGetObject: the request line, the header block, and an empty body.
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
    // Only the recordings are cleared. wire.serverName, wire.userBudget, attached, onPart and
    // onObject carry over between Runs in a test.
    wire.server.clear();
    wire.program.clear();
    wire.refusals.clear();
    objects.clear();
    partials.clear();
    // Each Run opens a fresh TCP connection, so cases share no connection state. The cutter is
    // local and goes when Run returns; tests that need to keep feeding it call Run({}, 0) only to
    // reset and open, then make their own cutter on `id`.
    id = driver.OpenTcp({4242, talvolib::SocketAddress::FromText("93.184.216.34", 80).value()}).id;
    std::unique_ptr<ConnectionCutter> cutter = MakeConnectionCutter(id, filters, wire);
    for (const Step& step : steps) {
      std::string_view bytes = step.bytes;
      // End steps carry empty bytes, so the loop below does nothing for them and each end is
      // signalled once.
      if (step.kind == Step::kProgramEnd) cutter->ProgramEnded();
      if (step.kind == Step::kServerEnd) cutter->ServerEnded();
      while (!bytes.empty()) {
        // A piece of 0 takes the rest at once; with pieces of 7, a 10-byte step goes in parts of 7
        // and 3.
        std::string_view part = bytes.substr(0, piece == 0 ? bytes.size() : piece);
        bytes.remove_prefix(part.size());
        if (step.kind == Step::kProgram) cutter->FromProgram(part);
        if (step.kind == Step::kServer) cutter->FromServer(part);
      }
    }
  }

  // The filters attached on connect, kept apart from the list Run gives the cutter.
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

// Whole, byte by byte, and 7-byte pieces that cut inside lines, CRLFs and length fields at
// changing places.
const std::vector<std::size_t> kPieces = {0, 1, 7};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string server;   // what reached the server
  std::string program;  // what reached the program
  std::vector<std::string> objects;
};

const std::string kGet = "GET /a HTTP/1.1\r\nHost: example.com\r\n\r\n";
// How Show prints the request object for kGet: type 200, the request line, the header block, and
// an empty body.
const std::string kGetObject = "200|GET /a HTTP/1.1|Host: example.com\r\n\r\n|";

std::vector<Case> Cases() {
  // The gzip case expects the body inflated and its Content-Length set to page.size(), which is 12
  // + 300 + 14 = 326 bytes.
  std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
  std::string gzipped = Gzip(page);
  // Beyond plain passing, the expectations show several rewrites: the Accept-Encoding list cut
  // down to the codings kept, chunked bodies resent with a Content-Length, and each response
  // object carrying X-EXHDR-REQUEST headers that name the request it answers.
  return {
      {"empty lines before the first request go on as between requests",
       {{Step::kProgram, "\r\n\n" + kGet}, {Step::kServer, "HTTP/1.1 204 No Content\r\n\r\n"}},
       "\r\n\n" + kGet,
       "HTTP/1.1 204 No Content\r\n\r\n",
       {kGetObject,
        "201|HTTP/1.1 204 No Content|X-EXHDR-REQUEST-HOST: example.com\r\nX-EXHDR-REQUEST: GET "
        "/a HTTP/1.1\r\n\r\n|"}},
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
       {{Step::kProgram, "GET http://example.com/a HTTP/1.0\r\n\r\n"},
        {Step::kServer, "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzipped},
        {Step::kServerEnd, ""}},
       "GET http://example.com/a HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page,
       {"200|GET http://example.com/a HTTP/1.0|\r\n|",
        "201|HTTP/1.0 200 OK|Content-Length: " + std::to_string(page.size()) +
            "\r\nX-EXHDR-REQUEST-HOST: \r\nX-EXHDR-REQUEST: GET http://example.com/a "
            "HTTP/1.0\r\n\r\n|" +
            page}},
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

// Every case, in every piece size, must give the same bytes on both sides and the same objects,
// with no refusal.
TEST_F(ConnectionCutterTest, CutsEveryStreamTheSameWayInAnyPieces) {
  for (const Case& c : Cases()) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Run(c.steps, piece);
      EXPECT_EQ(wire.server, c.server);
      EXPECT_EQ(wire.program, c.program);
      EXPECT_EQ(objects, c.objects);
      EXPECT_TRUE(wire.refusals.empty());
    }
  }
}

TEST_F(ConnectionCutterTest, WithoutTheFilterAttachedEveryBytePassesAsItCame) {
  std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    // When true, the filters are given to the cutter but none are attached on connect. When false,
    // all are attached but the cutter is given only {100, 500, 64}. Either way every byte must
    // pass as it came and no object may appear.
    for (bool attachedButNotGiven : {false, true}) {
      SCOPED_TRACE(c.name);
      attached = attachedButNotGiven ? std::vector<int>{} : kServiceFilters;
      Run(c.steps, 3, attachedButNotGiven ? kServiceFilters : std::vector<int>{100, 500, 64});
      std::string program, server;
      // The expected output is just each side's bytes joined in the order sent.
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

TEST_F(ConnectionCutterTest, WhatCannotBeFramedOrJudgedIsRefusedAndNothingOfItGoesOn) {
  struct Refusal {
    const char* name;
    std::vector<Step> steps;
    std::string server;  // what went on before the refusal
    std::string program;
    // Bytes of a broken line that went on as they came may follow, before its end shows it.
    bool brokenLineFollows = false;
  };
  // Pages are read whole; any other response goes on as it arrives.
  onPart = [](const std::string& line) {
    return line.find("text/plain") != std::string::npos ? PartResult::kDefault
                                                        : PartResult::kWholeObject;
  };
  const std::string stream =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The server and program fields hold what went on before the refusal. For example, "two Host
  // fields" lets the first kGet through before the second request is refused.
  const std::vector<Refusal> cases = {
      {"an SSH banner from the program",
       {{Step::kProgram, "SSH-2.0-client\r\n\x01\x02"}, {Step::kServer, "SSH-2.0-server\r\n"}},
       "",
       ""},
      {"an SSH banner from the server",
       {{Step::kServer, "SSH-2.0-server\r\n"}, {Step::kProgram, "SSH-2.0-client\r\n"}},
       "",
       ""},
      {"HTTP/2 with prior knowledge",
       {{Step::kProgram, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}},
       "",
       ""},
      {"HTTP/0.9", {{Step::kProgram, "GET /\r\n"}}, "", ""},
      {"a method in lower case",
       {{Step::kProgram, "get /a HTTP/1.1\r\nHost: example.com\r\n\r\n"}},
       "",
       ""},
      {"a first line that does not end",
       {{Step::kProgram, "GET /" + std::string(kMaxSniffedLine, 'a')}},
       "",
       ""},
      {"the program ends before its protocol is known",
       {{Step::kProgram, "GET /a HT"}, {Step::kProgramEnd, ""}},
       "",
       ""},
      {"TLS that the HTTPS interception did not take",
       {{Step::kProgram, ClientHello("example.com")}},
       "",
       ""},
      {"two Host fields",
       {{Step::kProgram, kGet + "GET /b HTTP/1.1\r\nHost: example.com\r\nHost: x.example\r\n\r\n"}},
       kGet,
       ""},
      {"no host", {{Step::kProgram, "GET /a HTTP/1.1\r\n\r\n"}}, "", ""},
      {"an empty Host", {{Step::kProgram, "GET /a HTTP/1.1\r\nHost: \r\n\r\n"}}, "", ""},
      {"broken chunking on a response that went on, then a request",
       {{Step::kProgram, kGet},
        {Step::kServer, stream + "5\r\nhello\r\nzz\r\n"},
        {Step::kProgram, kGet}},
       kGet,
       stream + "5\r\nhello",
       true},
      {"a switch of protocol the request did not ask for",
       {{Step::kProgram, kGet},
        {Step::kServer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw"},
        {Step::kProgram, "raw"}},
       kGet,
       ""},
      {"the program ends inside a request head",
       {{Step::kProgram, "GET /a HTTP/1.1\r\nHost: example.com\r\n"}, {Step::kProgramEnd, ""}},
       "",
       ""},
      {"the server ends inside a page",
       {{Step::kProgram, kGet},
        {Step::kServer,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n<p>"},
        {Step::kServerEnd, ""}},
       kGet,
       ""},
      {"a program that sends on while DATA waits for its reply",
       {{Step::kServer, "220 mail\r\n"},
        {Step::kProgram, "DATA\r\nSubject: hi\r\n\r\n" + std::string(70000, 'a')}},
       "DATA\r\n",
       "220 mail\r\n"},
      {"the program ends inside a mail",
       {{Step::kServer, "220 mail\r\n"},
        {Step::kProgram, "DATA\r\n"},
        {Step::kServer, "354 go\r\n"},
        {Step::kProgram, "Subject: hi\r\n\r\nbody"},
        {Step::kProgramEnd, ""}},
       "DATA\r\n",
       "220 mail\r\n354 go\r\n"},
      {"a mail sent in chunks",
       {{Step::kServer, "220 mail\r\n"}, {Step::kProgram, "BDAT 9 LAST\r\nSubject: hi"}},
       "BDAT 9 LAST\r\n",
       "220 mail\r\n"},
      {"news articles streamed",
       {{Step::kServer, "200 news\r\n"},
        {Step::kProgram, "TAKETHIS <a@b>\r\nSubject: hi\r\n\r\nbody\r\n.\r\n"}},
       "TAKETHIS <a@b>\r\n",
       "200 news\r\n"},
  };
  for (const Refusal& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Run(c.steps, piece);
      // Exactly one refusal per case, even when the bytes come one at a time.
      EXPECT_EQ(wire.refusals.size(), 1u);
      EXPECT_EQ(wire.server, c.server);
      if (c.brokenLineFollows) {
        // The broken chunk line may be partly forwarded before its end shows it is bad. After
        // "hello", at most the length of "\r\nzz\r" may follow.
        EXPECT_THAT(wire.program, ::testing::StartsWith(c.program));
        EXPECT_LE(wire.program.size(), c.program.size() + std::string("\r\nzz\r").size());
      } else {
        EXPECT_EQ(wire.program, c.program);
      }
    }
  }
}

TEST_F(ConnectionCutterTest, TlsPassesWhereHttpsIsNotFiltered) {
  const std::string hello = ClientHello("example.com");
  // Neither the attached list nor the list given to the cutter holds kFilterHttps, so the hello
  // and the server's reply must pass unchanged.
  attached = {500, talvolibp::kFilterHttp, 64};
  for (std::size_t piece : kPieces) {
    Run({{Step::kProgram, hello}, {Step::kServer, "\x16\x03\x03 from the server"}}, piece,
        attached);
    EXPECT_EQ(wire.server, hello);
    EXPECT_EQ(wire.program, "\x16\x03\x03 from the server");
    EXPECT_TRUE(wire.refusals.empty());
  }
}

TEST_F(ConnectionCutterTest, AResponseNotReadWholeReachesTheProgramAsItArrives) {
  // Holds text/html whole, while the event stream goes on as it arrives.
  onPart = [](const std::string& line) {
    return line.find("text/html") != std::string::npos ? PartResult::kWholeObject
                                                       : PartResult::kDefault;
  };
  const std::string events =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string first = "d\r\ndata: first\n\n\r\n";
  const std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\n\r\n";
  // Only resets and opens a connection. The cutter is made below so the wire can be checked
  // between calls.
  Run({}, 0);
  std::unique_ptr<ConnectionCutter> cutter = MakeConnectionCutter(id, kServiceFilters, wire);
  cutter->FromProgram(kGet);
  cutter->FromServer(events + first);
  EXPECT_EQ(wire.program, events + first) << "the first event, while the response is open";
  cutter->FromServer("0\r\n\r\n");
  cutter->FromProgram("GET /b HTTP/1.1\r\nHost: example.com\r\n\r\n");
  cutter->FromServer(page + "<p>");
  // After only "<p>" of the 11-byte page, nothing of the page has gone on; it follows only once
  // "<p>page</p>" is complete.
  EXPECT_EQ(wire.program, events + first + "0\r\n\r\n") << "a page is held until judged";
  cutter->FromServer("page</p>");
  EXPECT_EQ(wire.program, events + first + "0\r\n\r\n" + page + "<p>page</p>");
  ASSERT_EQ(objects.size(), 3u) << "two requests and the page";
  // The page's object names GET /b, so the event stream had already been paired with GET /a and
  // closed before the second response.
  EXPECT_NE(objects[2].find("X-EXHDR-REQUEST: GET /b HTTP/1.1"), std::string::npos)
      << "the stream's request was done when it went on";
  EXPECT_TRUE(wire.refusals.empty());
}

TEST_F(ConnectionCutterTest, AnObjectThatWouldPassTheServiceBudgetClosesItsConnection) {
  // A budget shared by the whole service. The test measures from what is already used and gives
  // its share back at the end.
  CollectionBudget& budget = CollectedBytes();
  const std::size_t before = budget.used();
  const std::size_t room = 1000;
  // Leaves 1000 bytes of room. The body is 2000 bytes, so holding it whole would pass the bound.
  const std::size_t taken = budget.bound() - before - room;
  ASSERT_TRUE(budget.Take(taken));
  const std::string body(2 * room, 'x');
  for (const std::string& framing : {"Content-Length: " + std::to_string(body.size()) + "\r\n",
                                     std::string("Transfer-Encoding: chunked\r\n")}) {
    SCOPED_TRACE(framing);
    // For chunked framing, 7d0 is 2000 in hex: a single chunk carrying the whole body.
    std::string sent = framing.starts_with("Content") ? body : "7d0\r\n" + body;
    Run({{Step::kProgram, kGet},
         {Step::kServer,
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + framing + "\r\n" + sent}},
        0);
    // The page is refused instead of being forwarded unjudged, and none of it reaches the program.
    EXPECT_EQ(wire.refusals.size(), 1u);
    EXPECT_EQ(wire.program, "");
  }
  budget.Give(taken);
  EXPECT_EQ(budget.used(), before) << "every share was given back";
}

// Only what arrived is held, never what a head declares; a user's part bounds the bytes held of
// the user's connections together, and what was held goes back when the connection goes.
TEST_F(ConnectionCutterTest, BodiesHoldWhatArrivedWithinTheUsersPart) {
  onPart = [](const std::string&) { return PartResult::kWholeObject; };
  CollectionBudget& service = CollectedBytes();
  const std::size_t before = service.used();
  // A user part of 1000 bytes, shared by every connection opened while wire.userBudget points at
  // it.
  CollectionBudget user(1000);
  wire.userBudget = &user;
  Run({}, 0);
  // Connections opened here take the user part from wire.userBudget as it is at the time of the
  // call.
  auto open = [this] {
    const EndpointId connection =
        driver.OpenTcp({4242, talvolib::SocketAddress::FromText("93.184.216.34", 80).value()}).id;
    return MakeConnectionCutter(connection, kServiceFilters, wire);
  };
  // The declared Content-Length is 134217728 bytes, but each connection sends only 100 bytes of
  // body.
  const std::string declared =
      "POST /up HTTP/1.1\r\nHost: example.com\r\nContent-Length: 134217728\r\n\r\n";
  {
    std::vector<std::unique_ptr<ConnectionCutter>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(open());
      held.back()->FromProgram(declared + std::string(100, 'x'));
    }
    EXPECT_TRUE(wire.refusals.empty());
    // Four connections hold 100 bytes each, so 400 is counted in both the service budget and the
    // user part.
    EXPECT_EQ(service.used(), before + 400) << "the bytes that came, not the lengths declared";
    EXPECT_EQ(user.used(), 400u);
    // The first connection now holds 700, bringing the user's total to exactly 1000. Reaching the
    // bound is still allowed.
    held.front()->FromProgram(std::string(600, 'x'));
    EXPECT_TRUE(wire.refusals.empty()) << "the user's part is full, not passed";
    // One more byte would make 1001. That connection is refused with the reason below, while the
    // others go on.
    held.back()->FromProgram("x");
    EXPECT_EQ(wire.refusals, std::vector<std::string>{"the filter holds too much data already"});
    EXPECT_EQ(wire.server, "") << "nothing of a request went on unjudged";
    // Another user's connection is served meanwhile.
    CollectionBudget other(1000);
    wire.userBudget = &other;
    std::unique_ptr<ConnectionCutter> others = open();
    others->FromProgram("POST /up HTTP/1.1\r\nHost: example.com\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_THAT(wire.server, ::testing::HasSubstr("hello"));
  }
  // Leaving the block destroys every cutter, and each gives its share back to both budgets.
  EXPECT_EQ(user.used(), 0u) << "every share was given back";
  EXPECT_EQ(service.used(), before);
}

// A request on a TLS connection whose Host names another host than the hello's server name
// carries that name for the filters; one that names the same host, however written, does not.
TEST_F(ConnectionCutterTest, ARequestCarriesTheTlsServerNameWhenItsHostIsAnother) {
  std::vector<std::string> names;
  // Records the server name each request object carries. Returning false lets the object still be
  // posted.
  onObject = [&names](EndpointId, PFObject* object, const std::string&) {
    if (talvolibp::PFObject_getType(object) == talvolibp::kObjectHttpRequest) {
      names.emplace_back(talvolibp::ObjectServerName(object));
    }
    return false;
  };
  onPart = [](const std::string&) { return PartResult::kWholeObject; };
  struct Named {
    const char* serverName;
    const char* request;
    const char* carried;
  };
  // A Host that matches the server name apart from case, a port or a trailing dot carries nothing.
  // A different host, or a longer name that merely starts with it, carries the server name, and so
  // does a request with no Host field even when its URI names the same host. An empty server name
  // carries nothing.
  const Named cases[] = {
      {"blocked.example", "GET / HTTP/1.1\r\nHost: blocked.example\r\n\r\n", ""},
      {"blocked.example", "GET / HTTP/1.1\r\nHost: Blocked.EXAMPLE:443\r\n\r\n", ""},
      {"blocked.example", "GET / HTTP/1.1\r\nHost: blocked.example.\r\n\r\n", ""},
      {"blocked.example", "GET / HTTP/1.1\r\nHost: allowed.example\r\n\r\n", "blocked.example"},
      {"blocked.example", "GET / HTTP/1.1\r\nHost: blocked.example.allowed\r\n\r\n",
       "blocked.example"},
      {"blocked.example", "GET https://blocked.example/ HTTP/1.0\r\n\r\n", "blocked.example"},
      {"", "GET / HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n", ""},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.request);
    names.clear();
    // Stands for the server name the driver reports from the connection's TLS hello.
    wire.serverName = c.serverName;
    Run({{Step::kProgram, c.request}}, 0);
    EXPECT_EQ(names, std::vector<std::string>{c.carried});
  }
}

TEST_F(ConnectionCutterTest, AnAnsweredRequestIsDroppedWithItsBody) {
  onPart = [](const std::string& line) {
    // A filter answers requests to /blocked itself; everything else is read whole.
    return line.find("/blocked") != std::string::npos ? PartResult::kAnswered
                                                      : PartResult::kWholeObject;
  };
  const std::string blocked =
      "POST /blocked HTTP/1.1\r\nHost: example.com\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  for (std::size_t piece : kPieces) {
    Run({{Step::kProgram, blocked + kGet},
         {Step::kServer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
        piece);
    // Neither the blocked POST nor its chunked body reaches the server. Only kGet goes on, and the
    // server's response pairs with that GET.
    EXPECT_EQ(wire.server, kGet);
    EXPECT_EQ(wire.program, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], kGetObject);
    // The response object's X-EXHDR-REQUEST names GET /a, not the dropped POST.
    EXPECT_NE(objects[1].find("X-EXHDR-REQUEST: GET /a"), std::string::npos);
  }
}

TEST_F(ConnectionCutterTest, ADroppedArticleReadsAsAnEmptyOneAndAReplacementTakesItsPlace) {
  // On a response line (type 201), a replacement page is posted first. Then every object that is
  // not a request is taken by returning true, so the original is not posted.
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
  // The taken article reads as empty: its status line and closing dot reach the program, but "bad"
  // does not.
  EXPECT_EQ(wire.program, "200 news\r\n222 1 <a>\r\n.\r\n");
  Run({{Step::kProgram, kGet}, {Step::kServer, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad"}},
      1);
  // The 7-byte replacement reaches the program in place of the 3-byte "bad" response.
  EXPECT_EQ(wire.program, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nblocked");
}

TEST_F(ConnectionCutterTest, AProgramWaitingToSendItsBodyIsToldToGoOn) {
  Run({{Step::kProgram,
        "PUT /u HTTP/1.1\r\nHost: example.com\r\nExpect: 100-continue\r\nContent-Length: "
        "4\r\n\r\n"},
       {Step::kProgram, "data"}},
      0);
  // The program is told to go on with "100 Continue" by the cutter itself, and the Expect field is
  // left out of what reaches the server.
  EXPECT_EQ(wire.program, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(wire.server, "PUT /u HTTP/1.1\r\nHost: example.com\r\nContent-Length: 4\r\n\r\ndata");
}

TEST_F(ConnectionCutterTest, HostileStreamsCloseTheConnectionOrPassUndecoded) {
  struct Hostile {
    const char* name;
    std::vector<Step> steps;
    bool closes;
  };
  // Inflates to one byte more than kMaxDecodedBody allows.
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
    // Each case either closes the connection or does not, as its row says.
    EXPECT_EQ(!wire.refusals.empty(), c.closes);
  }
  // The bomb case comes last; its response reached the program undecoded, exactly as sent.
  EXPECT_EQ(wire.program, cases.back().steps.back().bytes) << "the bomb went on as it came";
}

TEST_F(ConnectionCutterTest, ABodyOverTheBoundGoesOnAsItCame) {
  std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunk(1 << 20, 'z');
  // 100000 in hex is 1 << 20, the size of each chunk.
  std::string hex = "100000\r\n";
  Run({}, 0);
  std::unique_ptr<ConnectionCutter> cutter = MakeConnectionCutter(id, kServiceFilters, wire);
  cutter->FromProgram(kGet);
  cutter->FromServer(head);
  // kMaxCollected / 1 MiB + 2 chunks add up to more than can be collected, so the body must go on
  // without being held.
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
  // No response object was handed out, because the body passed the bound and went on as it came.
  EXPECT_EQ(objects.size(), 1u) << "only the request";
}

}  // namespace
}  // namespace netfilter
