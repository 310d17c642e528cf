// Cutting one 100 MB response body out of an HTTP connection, sent plain (Content-Length) or in
// chunks, in 64 KiB reads as a socket hands them over; the handler asks for the object whole and
// posts it (a page), or leaves it to go on as it arrives (anything else).
#include <benchmark/benchmark.h>

#include <string>

#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/streams/ConnectionCutter.h"
#include "platform/testing/TempRoot.h"

namespace netfilter {
namespace {

using namespace talvolibp;

// 100,000,000 bytes in 65,536-byte reads comes to 1,525 whole reads (99,942,400 bytes). The
// remaining 57,600 bytes are never sent, and the declared Content-Length is rounded down to match.
constexpr std::size_t kBody = 100 * 1000 * 1000;
constexpr std::size_t kRead = 64 * 1024;

// Adds up every byte the cutter lets through in either direction; rejections carry no bytes, so
// they are ignored.
struct Counting : CutterOutput {
  std::size_t bytes = 0;
  void ToServer(std::string_view data) override { bytes += data.size(); }
  void ToProgram(std::string_view data) override { bytes += data.size(); }
  void Reject(std::string_view) override {}
};

// Bytes that reach the library's post hooks for posted objects; reset each iteration and added to
// Counting::bytes for the held-body check.
std::size_t posted = 0;

void Cut(benchmark::State& state, bool chunked, bool whole) {
  platform::testing::TempRoot root;
  ProtocolEventTable events;
  // Each new connection gets the HTTP filter, placed last.
  events.tcpConnected = [](EndpointId id, const talvolib::TcpConnectionInfo&) {
    pfc_addFilter(id, kFilterHttp, 0, kFilterPositionLast, 0);
  };
  // With `whole`, the handler asks for the complete object; otherwise the default result lets its
  // parts go on as they arrive.
  events.dataPartAvailable = [whole](EndpointId, PFObject*) {
    return whole ? PartResult::kWholeObject : PartResult::kDefault;
  };
  // A complete object is posted straight back, so its bytes come out through tcpPostSend or
  // tcpPostReceive.
  events.dataAvailable = [](EndpointId id, PFObject* object) { pfc_postObject(id, object); };
  events.tcpPostSend = [](EndpointId, Bytes data) {
    posted += data.size();
    return Status::kSuccess;
  };
  events.tcpPostReceive = events.tcpPostSend;
  if (!pfc_init(events, root.Path())) return state.SkipWithError("library not up");
  talvolib::DriverEventTable library = pfc_getNFEventHandler();
  talvolib::TcpConnectionInfo info;
  // Announces connection 1 so the tcpConnected handler attaches the HTTP filter before the cutter
  // for id 1 is made.
  library.tcpConnected(1, info);

  const std::string read(kRead, 'x');
  // 65,536 in hex gives the size line "10000\r\n", sent before each chunk.
  const std::string chunkHead = [] {
    char text[32];
    std::snprintf(text, sizeof text, "%zx\r\n", kRead);
    return std::string(text);
  }();
  const std::string head =
      chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
              : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody / kRead * kRead) +
                    "\r\n\r\n";
  for (auto _ : state) {
    Counting output;
    posted = 0;
    std::unique_ptr<ConnectionCutter> cutter = MakeConnectionCutter(1, {kFilterHttp}, output);
    cutter->FromProgram("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    cutter->FromServer(head);
    for (std::size_t sent = 0; sent + kRead <= kBody; sent += kRead) {
      if (chunked) cutter->FromServer(chunkHead);
      cutter->FromServer(read);
      if (chunked) cutter->FromServer("\r\n");
    }
    // The zero-size chunk ends the chunked body.
    if (chunked) cutter->FromServer("0\r\n\r\n");
    // If fewer bytes came out than the body alone, part of it was still held when the input ended.
    if (output.bytes + posted < kBody / kRead * kRead) {
      state.SkipWithError("the body was held");
      break;
    }
    benchmark::DoNotOptimize(posted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
  // Closes connection 1 and frees the library once, after all iterations.
  library.tcpClosed(1, info);
  pfc_free();
}

void BM_CutPlainBody(benchmark::State& state) {
  Cut(state, false, true);
}
void BM_CutChunkedBody(benchmark::State& state) {
  Cut(state, true, true);
}
void BM_PassPlainBody(benchmark::State& state) {
  Cut(state, false, false);
}
void BM_PassChunkedBody(benchmark::State& state) {
  Cut(state, true, false);
}

BENCHMARK(BM_CutPlainBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutChunkedBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassPlainBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassChunkedBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace netfilter
