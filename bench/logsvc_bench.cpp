// The log service's sustained rate: activity and search lines sent to a running talvolsv as
// fast as it takes them, counted once they are in the file. Starts the service under a private
// machine root; run it inside tools/isolated. The writer alone is measured beside it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <thread>

#include "foundation/GzipMember.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"
#include "foundation/UdpClient.h"
#include "logsvc/Logger.h"
#include "logsvc/talvoLogSvService.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane::logsvc {
namespace {

// A multiple of the writer's block of eleven: every line of a round is on disk at its end.
constexpr int kLinesPerRound = 110000;
// Lines sent but not yet in the file; well inside the service's receive buffer.
constexpr int kWindow = 4096;
// Most datagrams sent by one system call. The filter service sends one a call, and so does the
// benchmark's first argument 1; with 64, the sender is not slower than the service it measures.
constexpr int kSendChunk = 64;

// Fixed width, so the file's size tells how many lines are in it.
std::string LineText(int round, int i) {
  char text[96];
  std::snprintf(text, sizeof text, "(HOST\\kid) Visited http://example.com/bench/%02d/%07d",
                round % 100, i);
  return text;
}
const size_t kLineBytes = 11 + LineText(0, 0).size() + 2;  // "hh:nn:ss - " + text + CR LF

// The filter service's end of the log channel, sending bursts.
class BurstSender {
 public:
  explicit BurstSender(int port) : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = socket_.valid() &&
                 connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  // False when a datagram could not be sent.
  bool Send(std::span<const std::string> datagrams) {
    std::array<iovec, kSendChunk> pieces{};
    std::array<mmsghdr, kSendChunk> messages{};
    while (connected_ && !datagrams.empty()) {
      const size_t count = std::min<size_t>(datagrams.size(), kSendChunk);
      for (size_t i = 0; i < count; ++i) {
        pieces[i] = {const_cast<char*>(datagrams[i].data()), datagrams[i].size()};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = sendmmsg(socket_.get(), messages.data(), static_cast<unsigned>(count), 0);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      datagrams = datagrams.subspan(static_cast<size_t>(sent));
    }
    return connected_;
  }

 private:
  platform::FileDescriptor socket_;
  bool connected_ = false;
};

off_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

void SendRounds(benchmark::State& state, int port, std::string (*file)()) {
  if (!platform::testing::InIsolatedNetwork()) {
    state.SkipWithError("runs the service: needs tools/isolated");
    return;
  }
  platform::testing::TempRoot root;
  platform::testing::ServiceCleanup cleanup;
  StartSettingsKey();
  InitFolders();
  if (platform::testing::RunProgram("talvolsv", {"/install", "/start"}).exitCode != 0) {
    state.SkipWithError("talvolsv did not start");
    return;
  }
  BurstSender sender(port);
  UdpClient lineSender("127.0.0.1", port);
  const int chunk = static_cast<int>(state.range(0));
  auto send = [&](std::span<const std::string> datagrams) {
    if (chunk > 1) return sender.Send(datagrams);
    for (const std::string& datagram : datagrams) lineSender.Send(datagram);
    return true;
  };
  const std::string path = file();

  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> datagrams;
    datagrams.reserve(kLinesPerRound);
    for (int i = 0; i < kLinesPerRound; ++i) datagrams.push_back(GzipCompress(LineText(round, i)));
    const off_t base = FileSize(path);
    auto written = [&] { return static_cast<int>((FileSize(path) - base) / kLineBytes); };
    state.ResumeTiming();

    int done = 0;
    for (int sent = 0; sent < kLinesPerRound;) {
      while (sent - done >= kWindow) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        done = written();
      }
      const int count = std::min({chunk, kLinesPerRound - sent, kWindow - (sent - done)});
      if (!send(std::span(datagrams).subspan(sent, count))) break;
      sent += count;
    }
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         done < kLinesPerRound && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      done = written();
    }
    if (done != kLinesPerRound) {
      state.SkipWithError("lines were lost");
      break;
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerRound);
  platform::testing::RunProgram("talvolsv", {"/stop"});
}

void BM_ServiceWritesActivityLines(benchmark::State& state) {
  SendRounds(state, kActivityLogPort, ActivityLog);
}
BENCHMARK(BM_ServiceWritesActivityLines)
    ->Arg(kSendChunk)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_ServiceWritesSearchLines(benchmark::State& state) {
  SendRounds(state, kDefaultSearchLogPort, SearchLog);
}
BENCHMARK(BM_ServiceWritesSearchLines)
    ->Arg(kSendChunk)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The writer without the network: formatting, buffering and the block appends.
void BM_LoggerLogActivity(benchmark::State& state) {
  platform::testing::TempRoot root;
  StartSettingsKey();
  InitFolders();
  Logger logger;
  int i = 0;
  for (auto _ : state) logger.LogActivity(LineText(0, i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerLogActivity);

}  // namespace
}  // namespace morvane::logsvc
