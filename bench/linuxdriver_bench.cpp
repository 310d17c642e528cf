// The Linux driver's cost on real connections: a small HTTP request on a new connection, and a
// 100 MB body that is no web page, each through the driver's proxy (port 8080, filtered) and
// straight to the same origin server (port 8090, no rule), in a network of the benchmark's own
// with the protocol library's event table, as the filter service opens the driver. A thousand
// connections at once, checked to leave no descriptor behind. Run it inside tools/isolated.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netfilter/linux/LinuxDriver.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/UdpReceiver.h"

namespace netfilter {
namespace {

using asio::ip::tcp;
using platform::FileDescriptor;

constexpr const char* kOrigin = "10.250.0.80";
constexpr std::uint16_t kFiltered = 8080;
constexpr std::uint16_t kDirect = 8090;
constexpr std::size_t kBulkBytes = 100 * 1024 * 1024;

// Answers "GET /small" with a short page and "GET /bulk" with 100 MB of binary, then closes.
class Origin {
 public:
  Origin() {
    for (std::uint16_t port : {kFiltered, kDirect}) {
      acceptors_.emplace_back(std::make_unique<tcp::acceptor>(
          io_, tcp::endpoint(asio::ip::make_address(kOrigin), port)));
      Accept(*acceptors_.back());
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Origin() {
    io_.stop();
    thread_.join();
  }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    void Start() {
      asio::async_read_until(
          socket, asio::dynamic_buffer(request), "\r\n\r\n",
          [self = shared_from_this()](std::error_code error, std::size_t) {
            if (error) return;
            const bool bulk = self->request.rfind("GET /bulk", 0) == 0;
            self->header = bulk ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: " +
                                      std::to_string(kBulkBytes) + "\r\nConnection: close\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 13\r\nConnection: close\r\n\r\nsmall answer\n";
            self->left = bulk ? kBulkBytes : 0;
            asio::async_write(self->socket, asio::buffer(self->header),
                              [self](std::error_code failed, std::size_t) {
                                if (!failed) self->Body();
                              });
          });
    }
    void Body() {
      static const std::string chunk(1024 * 1024, '\x7f');
      if (left == 0) {
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      const std::size_t size = std::min(left, chunk.size());
      left -= size;
      asio::async_write(socket, asio::buffer(chunk.data(), size),
                        [self = shared_from_this()](std::error_code error, std::size_t) {
                          if (!error) self->Body();
                        });
    }
    tcp::socket socket;
    std::string request, header;
    std::size_t left = 0;
  };

  void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](std::error_code error, tcp::socket socket) {
      if (error) return;
      std::make_shared<Session>(std::move(socket))->Start();
      Accept(acceptor);
    });
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::thread thread_;
};

// The benchmark's own network, origin and running driver, made once.
struct Machine {
  Machine() {
    std::string error;
    if (!platform::testing::InIsolatedNetwork() ||
        !platform::testing::EnterPrivateNetwork({std::string(kOrigin) + "/32"}, error)) {
      return;
    }
    origin = std::make_unique<Origin>();
    std::filesystem::create_directories(data);
    talvolibp::pfc_init({}, data);
    if (talvolib::nf_init("bench", talvolibp::pfc_getNFEventHandler()) !=
        talvolib::Status::kSuccess) {
      return;
    }
    talvolib::Rule rule;
    rule.protocol = talvolib::kProtocolTcp;
    rule.direction = talvolib::kDirectionBoth;
    rule.remotePort = htons(kFiltered);
    rule.filteringFlag = talvolib::kFilterFilter | talvolib::kFilterAnnounceConnectRequest;
    ready = talvolib::nf_addRule(rule, false) == talvolib::Status::kSuccess;
  }

  LinuxDriver driver{[](const std::string&) {}};
  talvolib::DriverBinding binding{"bench", driver};
  std::string data = std::filesystem::temp_directory_path() / "linuxdriver_bench";
  std::unique_ptr<Origin> origin;
  bool ready = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

FileDescriptor Connect(std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM, 0));
  int one = 1;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, kOrigin, &to.sin_addr);
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return FileDescriptor();
  return socket;
}

// The whole answer's size; 0 on failure.
std::size_t Get(std::uint16_t port, const char* path) {
  FileDescriptor socket = Connect(port);
  if (!socket.valid()) return 0;
  const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: origin\r\n\r\n";
  if (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  static thread_local std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  for (ssize_t got; (got = recv(socket.get(), buffer.data(), buffer.size(), 0)) > 0;) {
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void SmallRequest(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    if (Get(port, "/small") == 0) return state.SkipWithError("the request failed");
  }
}
BENCHMARK(SmallRequest)->ArgName("port")->Arg(kDirect)->Arg(kFiltered)->UseRealTime();

void BulkBody(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    if (Get(port, "/bulk") < kBulkBytes) return state.SkipWithError("the body was cut short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}
BENCHMARK(BulkBody)->ArgName("port")->Arg(kDirect)->Arg(kFiltered)->UseRealTime()->Unit(
    benchmark::kMillisecond);

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// A thousand connections opened, each asked once while all are open, then closed.
void ThousandAtOnce(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  const std::size_t before = OpenDescriptors();
  const std::string request = "GET /small HTTP/1.1\r\nHost: origin\r\n\r\n";
  for (auto _ : state) {
    std::vector<FileDescriptor> sockets;
    for (int i = 0; i < 1000; ++i) {
      sockets.push_back(Connect(port));
      send(sockets.back().get(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    char buffer[256];
    for (FileDescriptor& socket : sockets) {
      while (recv(socket.get(), buffer, sizeof buffer, 0) > 0) {
      }
    }
  }
  // The proxy lets go of its sides once both ends have closed.
  for (int wait = 0; wait < 100 && OpenDescriptors() > before; ++wait) usleep(20000);
  state.counters["descriptors_left"] =
      static_cast<double>(OpenDescriptors()) - static_cast<double>(before);
}
BENCHMARK(ThousandAtOnce)
    ->ArgName("port")
    ->Arg(kDirect)
    ->Arg(kFiltered)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace netfilter
