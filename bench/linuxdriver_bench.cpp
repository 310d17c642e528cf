// The Linux driver's cost on real connections: a small HTTP request on a new connection, and a
// 100 MB body that is no web page, read at once and read slowly, each through the driver's proxy
// (port 8080, filtered) and straight to the same origin server (port 8090, no rule), in a network
// of the benchmark's own with the protocol library's event table, as the filter service opens the
// driver. A thousand connections at once, checked to leave no descriptor behind. Small HTTPS
// requests on one kept-alive connection, through the interception (port 8443, filtered) and
// straight (port 8453), and the handshake of each. DNS queries through the driver's relay (port
// 53) and straight (port 5353), on a socket kept and on a new socket each. The filtered ports
// get the protocol filters the filter service attaches with HTTPS filtering on. Run it inside
// tools/isolated.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netfilter/linux/LinuxDriver.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/RootCertificate.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/ProcessCounts.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace netfilter {
namespace {

using asio::ip::tcp;
using platform::FileDescriptor;

constexpr const char* kOrigin = "10.250.0.80";
constexpr std::uint16_t kFiltered = 8080;
constexpr std::uint16_t kDirect = 8090;
constexpr std::uint16_t kSecureFiltered = 8443;
constexpr std::uint16_t kSecureDirect = 8453;
constexpr const char* kSecureName = "origin.test";
constexpr std::size_t kBulkBytes = 100 * 1024 * 1024;
constexpr std::uint16_t kDnsFiltered = 53;
constexpr std::uint16_t kDnsDirect = 5353;

// Answers every datagram to port 53 or 5353 with its own bytes, the answer bit set.
class DnsOrigin {
 public:
  DnsOrigin() {
    for (std::uint16_t port : {kDnsFiltered, kDnsDirect}) {
      FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(port);
      inet_pton(AF_INET, kOrigin, &at.sin_addr);
      if (bind(socket.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
      timeval wait{0, 100000};
      setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      sockets_.push_back(std::move(socket));
    }
    for (FileDescriptor& socket : sockets_) {
      threads_.emplace_back([this, fd = socket.get()] { Serve(fd); });
    }
  }
  ~DnsOrigin() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Serve(int socket) {
    char buffer[512];
    while (!stop_) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t size =
          recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 3) continue;
      buffer[2] = static_cast<char>(buffer[2] | 0x80);
      sendto(socket, buffer, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&from),
             length);
    }
  }

  std::vector<FileDescriptor> sockets_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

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

// Answers every "GET" on a TLS connection with a short page and keeps the connection, one
// thread per connection, with a leaf for kSecureName from an authority of its own.
class SecureOrigin {
 public:
  explicit SecureOrigin(const std::string& authorityFile) {
    std::string error;
    tls::KeyPtr authorityKey = tls::MakeKey();
    tls::KeyPtr leafKey = tls::MakeKey();
    if (!authorityKey || !leafKey) return;
    const auto now = std::chrono::system_clock::now();
    tls::CertificateFields fields;
    fields.commonName = "Bench Origin Authority";
    fields.authority = true;
    fields.notBefore = now - std::chrono::hours(1);
    fields.notAfter = now + std::chrono::hours(48);
    tls::X509Ptr authority =
        tls::IssueCertificate(fields, authorityKey.get(), nullptr, authorityKey.get(), error);
    fields.commonName = fields.serverName = kSecureName;
    fields.authority = false;
    tls::X509Ptr leaf = authority ? tls::IssueCertificate(fields, leafKey.get(), authority.get(),
                                                          authorityKey.get(), error)
                                  : nullptr;
    if (!leaf) return;
    std::ofstream(authorityFile) << tls::CertificatePem(authority.get());
    context_.reset(SSL_CTX_new(TLS_server_method()));
    if (SSL_CTX_use_certificate(context_.get(), leaf.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), leafKey.get()) != 1) {
      context_.reset();
      return;
    }
    for (std::uint16_t port : {kSecureFiltered, kSecureDirect}) {
      FileDescriptor listening(::socket(AF_INET, SOCK_STREAM, 0));
      int one = 1;
      setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(port);
      inet_pton(AF_INET, kOrigin, &at.sin_addr);
      if (bind(listening.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
          listen(listening.get(), 64) != 0) {
        context_.reset();
        return;
      }
      listening_.push_back(std::move(listening));
    }
    for (FileDescriptor& listening : listening_) {
      threads_.emplace_back([this, socket = listening.get()] { Accept(socket); });
    }
  }
  ~SecureOrigin() {
    for (FileDescriptor& listening : listening_) shutdown(listening.get(), SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
    for (Session& session : sessions_) {
      shutdown(session.socket.get(), SHUT_RDWR);
      session.thread.join();
    }
  }

  bool ready() const { return context_ != nullptr; }

 private:
  void Accept(int listening) {
    for (int accepted; (accepted = accept(listening, nullptr, nullptr)) >= 0;) {
      std::lock_guard lock(mutex_);
      // Ended sessions go here, so a run of handshakes does not pile up threads and descriptors.
      sessions_.remove_if([](Session& session) {
        if (!session.done) return false;
        session.thread.join();
        return true;
      });
      Session& session = sessions_.emplace_back();
      session.socket = FileDescriptor(accepted);
      session.thread = std::thread([this, &session] {
        Serve(session.socket.get());
        session.done = true;
      });
    }
  }

  void Serve(int socket) {
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    tls::SslPtr ssl(SSL_new(context_.get()));
    SSL_set_fd(ssl.get(), socket);
    if (SSL_accept(ssl.get()) != 1) return;
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nsmall answer\n";
    std::string request;
    char buffer[4096];
    for (std::size_t got = 0; SSL_read_ex(ssl.get(), buffer, sizeof buffer, &got) == 1;) {
      request.append(buffer, got);
      for (std::size_t end; (end = request.find("\r\n\r\n")) != std::string::npos;) {
        request.erase(0, end + 4);
        std::size_t written = 0;
        if (SSL_write_ex(ssl.get(), kAnswer.data(), kAnswer.size(), &written) != 1) return;
      }
    }
  }

  tls::SslContextPtr context_;
  std::vector<FileDescriptor> listening_;
  std::vector<std::thread> threads_;
  struct Session {
    FileDescriptor socket;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex_;  // guards sessions_
  std::list<Session> sessions_;
};

// Stands for the filter service's handlers (filtersvc/connection/ConnectionHandlers) as they
// treat the benchmark's traffic, which no list blocks: the service's filters on every filtered
// connection, HTML responses collected whole, every other object handed on as it is. The
// service's own handlers want its settings, lists and log sinks, which would measure more than
// the driver.
talvolibp::ProtocolEventTable ServiceLikeEvents() {
  talvolibp::ProtocolEventTable events;
  events.tcpConnected = [](talvolib::EndpointId id, const talvolib::TcpConnectionInfo&) {
    // HTTPS first, then 500, web, 64, news, mail sent, mail received.
    for (int type : {100, 500, 200, 64, 900, 400, 300}) {
      talvolibp::pfc_addFilter(id, type, 0, talvolibp::kFilterPositionLast, 0);
    }
  };
  events.dataAvailable = [](talvolib::EndpointId id, talvolibp::PFObject* object) {
    if (!talvolibp::PFObject_isReadOnly(object)) talvolibp::pfc_postObject(id, object);
  };
  events.dataPartAvailable = [](talvolib::EndpointId, talvolibp::PFObject* object) {
    if (talvolibp::PFObject_getType(object) != talvolibp::kObjectHttpResponse) {
      return talvolibp::PartResult::kDefault;
    }
    talvolibp::PFHeaderPtr header = talvolibp::PFHeader_create();
    const bool html =
        talvolibp::pfc_readHeader(talvolibp::PFObject_getStream(object, 1), header.get()) &&
        talvolibp::PFHeaderField_getValue(
            talvolibp::PFHeader_findFirstField(header.get(), "Content-Type"))
                .find("text/html") != std::string::npos;
    return html ? talvolibp::PartResult::kWholeObject : talvolibp::PartResult::kDefault;
  };
  return events;
}

// The benchmark's own network, origin and running driver, made once.
struct Machine {
  Machine() {
    std::string error;
    if (!platform::testing::InIsolatedNetwork() ||
        !platform::testing::EnterPrivateNetwork({std::string(kOrigin) + "/32"}, error)) {
      return;
    }
    origin = std::make_unique<Origin>();
    // OpenSSL writes with plain send: a peer gone first must fail the write, not end the bench.
    signal(SIGPIPE, SIG_IGN);
    dns = std::make_unique<DnsOrigin>();
    secure = std::make_unique<SecureOrigin>(originAuthority);
    if (!secure->ready()) return;
    // The interception checks the origin against this authority from the moment it opens.
    setenv("SSL_CERT_FILE", originAuthority.c_str(), 1);
    std::filesystem::create_directories(data);
    talvolibp::pfc_init(ServiceLikeEvents(), data);
    talvolibp::pfc_setRootSSLCertSubject("Morvane Bench");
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
    rule.remotePort = htons(kSecureFiltered);
    ready = ready && talvolib::nf_addRule(rule, false) == talvolib::Status::kSuccess;
    rule.protocol = talvolib::kProtocolUdp;
    rule.remotePort = htons(kDnsFiltered);
    rule.filteringFlag = talvolib::kFilterFilter;
    ready = ready && talvolib::nf_addRule(rule, false) == talvolib::Status::kSuccess;
  }

  // The driver's notes, its root and the trust store it fills stay in a folder of the bench's.
  platform::testing::TempRoot root;
  const std::string originAuthority = root.Path() + "origin-authority.crt";
  LinuxDriver driver{{.log = [](const std::string&) {},
                      .attachedFilters = talvolibp::AttachedFilters,
                      .certificateSubject = talvolibp::RootSSLCertSubject}};
  talvolib::DriverBinding binding{"bench", driver};
  std::string data = std::filesystem::temp_directory_path() / "linuxdriver_bench";
  std::unique_ptr<Origin> origin;
  std::unique_ptr<DnsOrigin> dns;
  std::unique_ptr<SecureOrigin> secure;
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

// The whole answer's size; 0 on failure. A slow reader takes at most 64 KiB a millisecond, far
// less than the origin sends.
std::size_t Get(std::uint16_t port, const char* path, bool slow = false) {
  FileDescriptor socket = Connect(port);
  if (!socket.valid()) return 0;
  const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: origin\r\n\r\n";
  if (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  static thread_local std::vector<char> buffer(1 << 20);
  const std::size_t most = slow ? 64 * 1024 : buffer.size();
  std::size_t total = 0;
  for (ssize_t got; (got = recv(socket.get(), buffer.data(), most, 0)) > 0;) {
    total += static_cast<std::size_t>(got);
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// rss_growth_MB: how far the process's resident memory rose above where it stood before the
// downloads; the proxy runs in this process, and the client and origin keep fixed buffers.
void Bulk(benchmark::State& state, bool slow) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  // What earlier runs freed goes back first, so that it does not hide this run's growth.
  malloc_trim(0);
  platform::testing::ResetPeakResident();
  const double before = platform::testing::ReadResident().now;
  for (auto _ : state) {
    if (Get(port, "/bulk", slow) < kBulkBytes) return state.SkipWithError("the body was cut short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  state.counters["rss_growth_MB"] = (platform::testing::ReadResident().peak - before) / 1e6;
}

void BulkBody(benchmark::State& state) {
  Bulk(state, false);
}
BENCHMARK(BulkBody)->ArgName("port")->Arg(kDirect)->Arg(kFiltered)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BulkBodySlowReader(benchmark::State& state) {
  Bulk(state, true);
}
BENCHMARK(BulkBodySlowReader)
    ->ArgName("port")
    ->Arg(kDirect)
    ->Arg(kFiltered)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A TLS connection to the HTTPS origin, trusting only the file's authorities.
class SecureClient {
 public:
  SecureClient(std::uint16_t port, const std::string& trusted)
      : context_(SSL_CTX_new(TLS_client_method())), socket_(Connect(port)) {
    if (!socket_.valid() ||
        SSL_CTX_load_verify_locations(context_.get(), trusted.c_str(), nullptr) != 1) {
      return;
    }
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), socket_.get());
    SSL_set_tlsext_host_name(ssl_.get(), kSecureName);
    SSL_set1_host(ssl_.get(), kSecureName);
    open_ = SSL_connect(ssl_.get()) == 1;
  }
  ~SecureClient() {
    if (open_) SSL_shutdown(ssl_.get());
  }

  bool open() const { return open_; }

  // One request and its whole answer, framed by Content-Length; false on failure.
  bool Get() {
    static constexpr std::string_view kRequest = "GET /small HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), kRequest.data(), kRequest.size(), &written) != 1) return false;
    std::string answer;
    char buffer[4096];
    for (std::size_t got = 0;;) {
      const std::size_t end = answer.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length = answer.find("Content-Length: ");
        if (length == std::string::npos || length > end) return false;
        const std::size_t body = std::strtoul(answer.c_str() + length + 16, nullptr, 10);
        if (answer.size() >= end + 4 + body) return answer.size() == end + 4 + body;
      }
      if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got) != 1) return false;
      answer.append(buffer, got);
    }
  }

 private:
  tls::SslContextPtr context_;
  FileDescriptor socket_;
  tls::SslPtr ssl_;
  bool open_ = false;
};

// Through the interception the program sees the install's root; straight, the origin's own.
std::string TrustedFor(std::uint16_t port, Machine& machine) {
  return port == kSecureFiltered ? tls::RootCertificateFile(LinuxDriver::TlsFolder()).string()
                                 : machine.originAuthority;
}

// One connection per run; each iteration is one request and its answer on it. median_us is the
// middle request of the run, which one slow wake-up does not move.
void HttpsRequest(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  SecureClient client(port, TrustedFor(port, machine));
  if (!client.open()) return state.SkipWithError("the TLS handshake failed");
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!client.Get()) return state.SkipWithError("the request failed");
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  state.counters["median_us"] = times[times.size() / 2];
}
BENCHMARK(HttpsRequest)->ArgName("port")->Arg(kSecureDirect)->Arg(kSecureFiltered)->UseRealTime();

// A new connection and its TLS handshake, then closed.
void HttpsHandshake(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  const std::string trusted = TrustedFor(port, machine);
  for (auto _ : state) {
    if (!SecureClient(port, trusted).open()) return state.SkipWithError("the handshake failed");
  }
}
BENCHMARK(HttpsHandshake)
    ->ArgName("port")
    ->Arg(kSecureDirect)
    ->Arg(kSecureFiltered)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A thousand connections opened, each asked once while all are open, then closed.
void ThousandAtOnce(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  const std::size_t before = platform::testing::OpenDescriptorCount();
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
  for (int wait = 0; wait < 100 && platform::testing::OpenDescriptorCount() > before; ++wait)
    usleep(20000);
  state.counters["descriptors_left"] =
      static_cast<double>(platform::testing::OpenDescriptorCount()) - static_cast<double>(before);
}
BENCHMARK(ThousandAtOnce)
    ->ArgName("port")
    ->Arg(kDirect)
    ->Arg(kFiltered)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A UDP socket that sends to the origin's port and waits a second at most for an answer.
FileDescriptor DnsSocket(std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
  timeval wait{1, 0};
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, kOrigin, &to.sin_addr);
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return FileDescriptor();
  }
  return socket;
}

// One query for an A record and its answer, matched by its id.
bool AskDns(int socket, std::uint16_t id) {
  std::string query = {
      static_cast<char>(id >> 8), static_cast<char>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  query += std::string("\x06origin\x04test\0\0\x01\0\x01", 17);
  if (send(socket, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) {
    return false;
  }
  char answer[512];
  const ssize_t size = recv(socket, answer, sizeof answer, 0);
  return size == static_cast<ssize_t>(query.size()) && answer[0] == query[0] &&
         answer[1] == query[1];
}

// Queries on one socket kept for the run: after its first, the relay knows the socket.
void DnsKnownSocket(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  FileDescriptor socket = DnsSocket(static_cast<std::uint16_t>(state.range(0)));
  std::uint16_t id = 0;
  for (auto _ : state) {
    if (!AskDns(socket.get(), ++id)) return state.SkipWithError("the query had no answer");
  }
}
BENCHMARK(DnsKnownSocket)->ArgName("port")->Arg(kDnsDirect)->Arg(kDnsFiltered)->UseRealTime();

// Each query from a new socket, as a resolver that picks a new source port for each.
void DnsNewSocket(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  std::uint16_t id = 0;
  for (auto _ : state) {
    FileDescriptor socket = DnsSocket(static_cast<std::uint16_t>(state.range(0)));
    if (!AskDns(socket.get(), ++id)) return state.SkipWithError("the query had no answer");
  }
}
BENCHMARK(DnsNewSocket)->ArgName("port")->Arg(kDnsDirect)->Arg(kDnsFiltered)->UseRealTime();

}  // namespace
}  // namespace netfilter
