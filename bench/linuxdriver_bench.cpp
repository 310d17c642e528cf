// The Linux driver's cost on real connections: a small HTTP request on a new connection, and a
// 100 MB body that is no web page, read at once and read slowly, each through the driver's proxy
// (port 8080, filtered) and straight to the same origin server (port 8090, no rule), in a network
// of the benchmark's own with the protocol library's event table, as the filter service opens the
// driver. The same small request asked again and again by 64 clients on kept connections. A
// thousand connections at once, checked to leave no descriptor behind. Small HTTPS
// requests on one kept-alive connection, through the interception (port 8443, filtered) and
// straight (port 8453), and the handshake of each. DNS queries through the driver's relay (port
// 53) and straight (port 5353), on a socket kept and on a new socket each. The filtered ports
// get the protocol filters the filter service attaches with HTTPS filtering on. Run it inside
// tools/isolated.
// The figures that must be the driver's alone (CPU time, peak memory, descriptors held) run their
// client and origin in a child process of this program, the peer, so that this process holds
// the driver and nothing busy besides.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "netfilter/linux/LinuxDriver.h"
#include "netfilter/linux/NftTable.h"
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
// The peer's origins listen here, on the same ports as this process's, so the same rules filter.
constexpr const char* kPeerOrigin = "10.250.0.81";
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

constexpr std::string_view kSmallAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nsmall answer\n";

// Answers "GET /small" with a short page and "GET /bulk" with 100 MB of binary, then closes;
// answers "GET /kept" with the short page and waits for the next request.
class Origin {
 public:
  explicit Origin(const char* address) {
    for (std::uint16_t port : {kFiltered, kDirect}) {
      acceptors_.emplace_back(std::make_unique<tcp::acceptor>(
          io_, tcp::endpoint(asio::ip::make_address(address), port)));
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
          [self = shared_from_this()](std::error_code error, std::size_t length) {
            if (error) return;
            const bool bulk = self->request.rfind("GET /bulk", 0) == 0;
            const bool kept = self->request.rfind("GET /kept", 0) == 0;
            self->request.erase(0, length);
            self->header = bulk ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: " +
                                      std::to_string(kBulkBytes) + "\r\nConnection: close\r\n\r\n"
                           : kept ? std::string(kSmallAnswer)
                                  : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: 13\r\nConnection: close\r\n\r\nsmall answer\n";
            self->left = bulk ? kBulkBytes : 0;
            asio::async_write(self->socket, asio::buffer(self->header),
                              [self, kept](std::error_code failed, std::size_t) {
                                if (failed) return;
                                if (kept) {
                                  self->Start();
                                } else {
                                  self->Body();
                                }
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

// An authority of the bench's own, written to authorityFile, and a leaf for kSecureName that it
// issued, written with the leaf's key to leafFile: for the HTTPS origins here and in the peer.
bool WriteOriginIdentity(const std::string& authorityFile, const std::string& leafFile) {
  std::string error;
  tls::KeyPtr authorityKey = tls::MakeKey();
  tls::KeyPtr leafKey = tls::MakeKey();
  if (!authorityKey || !leafKey) return false;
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
  if (!leaf) return false;
  std::ofstream(authorityFile) << tls::CertificatePem(authority.get());
  std::ofstream(leafFile) << tls::CertificatePem(leaf.get()) << tls::KeyPem(leafKey.get());
  return true;
}

// Answers every "GET" on a TLS connection with a short page and keeps the connection, one
// thread per connection, with the leaf and key of leafFile.
class SecureOrigin {
 public:
  SecureOrigin(const char* address, const std::string& leafFile)
      : context_(SSL_CTX_new(TLS_server_method())) {
    if (SSL_CTX_use_certificate_file(context_.get(), leafFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), leafFile.c_str(), SSL_FILETYPE_PEM) != 1) {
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
      inet_pton(AF_INET, address, &at.sin_addr);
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
        // The end is told at once; the descriptor waits to be reaped with the thread.
        shutdown(session.socket.get(), SHUT_RDWR);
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
    std::string request;
    char buffer[4096];
    for (std::size_t got = 0; SSL_read_ex(ssl.get(), buffer, sizeof buffer, &got) == 1;) {
      request.append(buffer, got);
      for (std::size_t end; (end = request.find("\r\n\r\n")) != std::string::npos;) {
        request.erase(0, end + 4);
        std::size_t written = 0;
        if (SSL_write_ex(ssl.get(), kSmallAnswer.data(), kSmallAnswer.size(), &written) != 1) {
          return;
        }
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

// With MORVANE_BENCH_PROXY_USER set (by bench/compare-peers), another filtering proxy stands in
// the driver's place: it runs as that user, bench/compare-peers has sent the filtered ports to it
// and given it the origin's authority, and the folder MORVANE_BENCH_PROXY_FOLDER holds that
// authority and leaf (written by "--peer identity FOLDER") and the proxy's own authority.
struct OutsideProxy {
  uid_t user = 0;
  std::string folder;
};

std::optional<OutsideProxy> OutsideProxyFromEnvironment() {
  const char* user = std::getenv("MORVANE_BENCH_PROXY_USER");
  const char* folder = std::getenv("MORVANE_BENCH_PROXY_FOLDER");
  if (!user || !folder) return std::nullopt;
  const passwd* entry = getpwnam(user);
  if (!entry) return std::nullopt;
  return OutsideProxy{entry->pw_uid, std::string(folder) + "/"};
}

// The benchmark's own network, origin and running driver (or outside proxy), made once.
struct Machine {
  Machine() {
    std::string error;
    if (!platform::testing::InIsolatedNetwork()) return;
    if (std::getenv("MORVANE_BENCH_PROXY_USER")) {
      proxy = OutsideProxyFromEnvironment();
      if (!proxy) return;
      originAuthority = proxy->folder + "origin-authority.crt";
      originLeaf = proxy->folder + "origin-leaf.pem";
    } else if (!platform::testing::EnterPrivateNetwork(
                   {std::string(kOrigin) + "/32", std::string(kPeerOrigin) + "/32"}, error) ||
               !WriteOriginIdentity(originAuthority, originLeaf)) {
      return;
    }
    origin = std::make_unique<Origin>(kOrigin);
    // OpenSSL writes with plain send: a peer gone first must fail the write, not end the bench.
    signal(SIGPIPE, SIG_IGN);
    dns = std::make_unique<DnsOrigin>();
    secure = std::make_unique<SecureOrigin>(kOrigin, originLeaf);
    if (!secure->ready()) return;
    if (proxy) {
      ready = true;
      return;
    }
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
  std::string originAuthority = root.Path() + "origin-authority.crt";
  std::string originLeaf = root.Path() + "origin-leaf.pem";
  std::optional<OutsideProxy> proxy;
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

FileDescriptor Connect(std::uint16_t port, const char* address = kOrigin) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM, 0));
  int one = 1;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address, &to.sin_addr);
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return FileDescriptor();
  return socket;
}

// The whole answer's size; 0 on failure. A slow reader takes at most 64 KiB a millisecond, far
// less than the origin sends.
std::size_t Get(std::uint16_t port, const char* path, bool slow = false,
                const char* address = kOrigin) {
  FileDescriptor socket = Connect(port, address);
  if (!socket.valid()) return 0;
  // Read to the end: an HTTP proxy in the driver's place closes only when asked to.
  const std::string request =
      std::string("GET ") + path + " HTTP/1.1\r\nHost: origin\r\nConnection: close\r\n\r\n";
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

// A connection's bytes, from which whole answers framed by Content-Length are taken.
class Answers {
 public:
  void Add(const char* data, std::size_t size) { bytes_.append(data, size); }

  enum class Taken { kWhole, kPartial, kUnframed };
  // kWhole takes the first answer off.
  Taken Take() {
    const std::size_t end = bytes_.find("\r\n\r\n");
    if (end == std::string::npos) return Taken::kPartial;
    const std::size_t length = bytes_.find("Content-Length: ");
    if (length == std::string::npos || length > end) return Taken::kUnframed;
    const std::size_t size = end + 4 + std::strtoul(bytes_.c_str() + length + 16, nullptr, 10);
    if (bytes_.size() < size) return Taken::kPartial;
    bytes_.erase(0, size);
    return Taken::kWhole;
  }

  bool empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
};

// The value below which the share (0.5, 0.99) of the values lies; reorders them.
double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(share * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// p50_us and p99_us: the run's requests at the middle and at the 99th percentile, from connect
// to the last byte.
void SmallRequest(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (Get(port, "/small") == 0) return state.SkipWithError("the request failed");
    times.push_back(MicrosecondsSince(start));
  }
  state.counters["p50_us"] = Percentile(times, 0.5);
  state.counters["p99_us"] = Percentile(times, 0.99);
}
BENCHMARK(SmallRequest)->ArgName("port")->Arg(kDirect)->Arg(kFiltered)->UseRealTime();

// Requests per second of 64 clients, each asking again on its kept connection as soon as its
// answer is whole, as a load generator does; each iteration is one answer.
void KeptAliveRequests(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  constexpr int kClients = 64;
  constexpr std::string_view kRequest = "GET /kept HTTP/1.1\r\nHost: origin\r\n\r\n";
  const auto ask = [&](int socket) {
    return send(socket, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(kRequest.size());
  };
  FileDescriptor poller(epoll_create1(EPOLL_CLOEXEC));
  std::vector<FileDescriptor> sockets;
  std::vector<Answers> answers(kClients);
  for (int client = 0; client < kClients; ++client) {
    sockets.push_back(Connect(static_cast<std::uint16_t>(state.range(0))));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(client);
    if (!sockets.back().valid() ||
        epoll_ctl(poller.get(), EPOLL_CTL_ADD, sockets.back().get(), &event) != 0 ||
        !ask(sockets.back().get())) {
      return state.SkipWithError("a client could not connect");
    }
  }
  // Answers already whole that no iteration has counted yet.
  std::size_t whole = 0;
  epoll_event events[kClients];
  char buffer[4096];
  for (auto _ : state) {
    while (whole == 0) {
      const int ready = epoll_wait(poller.get(), events, kClients, 2000);
      if (ready <= 0) return state.SkipWithError("no answer came");
      for (int i = 0; i < ready; ++i) {
        const std::uint32_t client = events[i].data.u32;
        const int socket = sockets[client].get();
        const ssize_t got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) return state.SkipWithError("a connection ended");
        answers[client].Add(buffer, static_cast<std::size_t>(got));
        for (Answers::Taken taken; (taken = answers[client].Take()) != Answers::Taken::kPartial;) {
          if (taken == Answers::Taken::kUnframed || !ask(socket)) {
            return state.SkipWithError("an answer was not framed");
          }
          ++whole;
        }
      }
    }
    --whole;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(KeptAliveRequests)->ArgName("port")->Arg(kDirect)->Arg(kFiltered)->UseRealTime();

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
  SecureClient(std::uint16_t port, const std::string& trusted, const char* address = kOrigin)
      : context_(SSL_CTX_new(TLS_client_method())),
        socket_(Connect(port, address)),
        // The port belongs in Host: a bumping proxy forwards by it on the connection it pinned.
        request_(std::string("GET /small HTTP/1.1\r\nHost: ") + kSecureName + ":" +
                 std::to_string(port) + "\r\n\r\n") {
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
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), request_.data(), request_.size(), &written) != 1) return false;
    Answers answers;
    char buffer[4096];
    for (std::size_t got = 0;;) {
      switch (answers.Take()) {
        case Answers::Taken::kWhole:
          return answers.empty();
        case Answers::Taken::kUnframed:
          return false;
        case Answers::Taken::kPartial:
          break;
      }
      if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got) != 1) return false;
      answers.Add(buffer, got);
    }
  }

 private:
  tls::SslContextPtr context_;
  FileDescriptor socket_;
  tls::SslPtr ssl_;
  const std::string request_;
  bool open_ = false;
};

// Through the interception the program sees the install's root (or the outside proxy's);
// straight, the origin's own.
std::string TrustedFor(std::uint16_t port, Machine& machine) {
  if (port != kSecureFiltered) return machine.originAuthority;
  return machine.proxy ? machine.proxy->folder + "proxy-authority.crt"
                       : tls::RootCertificateFile(LinuxDriver::TlsFolder()).string();
}

using DirectoryPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// The processes that filter: this one, which holds the driver, or the outside proxy's.
std::vector<int> FilteringProcesses(const Machine& machine) {
  if (!machine.proxy) return {0};
  std::vector<int> found;
  DirectoryPtr processes(opendir("/proc"), closedir);
  while (dirent* entry = processes ? readdir(processes.get()) : nullptr) {
    struct stat info {};
    const int pid = std::atoi(entry->d_name);
    if (pid > 0 && stat(("/proc/" + std::string(entry->d_name)).c_str(), &info) == 0 &&
        info.st_uid == machine.proxy->user) {
      found.push_back(pid);
    }
  }
  return found;
}

double FilteringCpuSeconds(const Machine& machine) {
  double seconds = 0;
  for (int pid : FilteringProcesses(machine)) seconds += platform::testing::CpuSeconds(pid);
  return seconds;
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
    times.push_back(MicrosecondsSince(start));
  }
  state.counters["median_us"] = Percentile(times, 0.5);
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

// This program run again with "--peer" and a role's arguments, to hold the role's client and
// origin (at kPeerOrigin) in a process of their own. It reports on its standard output and lets
// go of what it holds once its standard input closes.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int toPeer[2];
    int fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0) return;
    FileDescriptor peerInput(toPeer[0]);
    input_ = FileDescriptor(toPeer[1]);
    if (pipe2(fromPeer, O_CLOEXEC) != 0) return;
    output_ = FileDescriptor(fromPeer[0]);
    FileDescriptor peerOutput(fromPeer[1]);
    args.insert(args.begin(), {"/proc/self/exe", "--peer"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, peerInput.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, peerOutput.get(), STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line the peer wrote, without its end; empty once it has closed its output.
  std::string ReadLine() {
    std::string line;
    for (char c; output_.valid() && read(output_.get(), &c, 1) == 1 && c != '\n';) line += c;
    return line;
  }

  // Lets the peer go and waits for it; whether it did its part.
  bool Finish() {
    input_ = FileDescriptor();
    if (pid_ <= 0) return false;
    int status = 0;
    const bool waited = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  FileDescriptor input_;   // the peer's standard input
  FileDescriptor output_;  // the peer's standard output
};

// The peer's side of a role; its exit code. Numbers come from this program's own benchmarks.
//   held PORT COUNT                 COUNT connections each asked once, held until let go
//   https PORT COUNT TRUSTED LEAF   COUNT new HTTPS connections with a GET each
//   bulk PORT                       one 100 MB download
//   identity FOLDER                 writes the HTTPS origin's authority and leaf for compare-peers
//   nft FILE                        runs the nftables commands of FILE, for compare-peers
int RunPeer(const std::vector<std::string>& args) {
  signal(SIGPIPE, SIG_IGN);
  if (args.size() < 2) return 2;
  if (args[0] == "identity") {
    return WriteOriginIdentity(args[1] + "/origin-authority.crt", args[1] + "/origin-leaf.pem") ? 0
                                                                                                : 1;
  }
  if (args[0] == "nft") {
    std::string error;
    std::unique_ptr<Nftables> nftables = Nftables::Open(error);
    std::ifstream file(args[1]);
    const std::string commands{std::istreambuf_iterator<char>(file), {}};
    if (!nftables || !nftables->Run(commands, error)) {
      std::fputs((error + "\n").c_str(), stderr);
      return 1;
    }
    return 0;
  }
  const auto port = static_cast<std::uint16_t>(std::strtoul(args[1].c_str(), nullptr, 10));
  if (args[0] == "held" && args.size() == 3) {
    Origin origin(kPeerOrigin);
    constexpr std::string_view kRequest = "GET /kept HTTP/1.1\r\nHost: origin\r\n\r\n";
    std::vector<FileDescriptor> sockets(std::strtoul(args[2].c_str(), nullptr, 10));
    char buffer[256];
    for (FileDescriptor& socket : sockets) {
      socket = Connect(port, kPeerOrigin);
      if (!socket.valid() || send(socket.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
                                 static_cast<ssize_t>(kRequest.size())) {
        return 1;
      }
      Answers answers;
      for (Answers::Taken taken; (taken = answers.Take()) != Answers::Taken::kWhole;) {
        const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
        if (taken == Answers::Taken::kUnframed || got <= 0) return 1;
        answers.Add(buffer, static_cast<std::size_t>(got));
      }
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  if (args[0] == "https" && args.size() == 5) {
    SecureOrigin origin(kPeerOrigin, args[4]);
    if (!origin.ready()) return 1;
    for (unsigned long left = std::strtoul(args[2].c_str(), nullptr, 10); left > 0; --left) {
      SecureClient client(port, args[3], kPeerOrigin);
      if (!client.open() || !client.Get()) return 1;
    }
    return 0;
  }
  if (args[0] == "bulk") {
    Origin origin(kPeerOrigin);
    return Get(port, "/bulk", false, kPeerOrigin) >= kBulkBytes ? 0 : 1;
  }
  return 2;
}

// cpu_s_per_10k: the CPU time (user and system) of this process, which holds the driver (or of
// the outside proxy's processes), for 10,000 new HTTPS connections with a GET each, scaled from
// the kHttpsConnections its peer makes. This process's own origins and DNS stand idle
// meanwhile, and the benchmark's thread waits for the peer.
constexpr int kHttpsConnections = 1000;

void HttpsConnectionCpu(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  const auto port = static_cast<std::uint16_t>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    const double before = FilteringCpuSeconds(machine);
    Peer peer({"https", std::to_string(port), std::to_string(kHttpsConnections),
               TrustedFor(port, machine), machine.originLeaf});
    if (!peer.Finish()) return state.SkipWithError("the peer's connections failed");
    cpu += FilteringCpuSeconds(machine) - before;
  }
  state.counters["cpu_s_per_10k"] =
      cpu / static_cast<double>(state.iterations()) * 10000 / kHttpsConnections;
}
BENCHMARK(HttpsConnectionCpu)
    ->ArgName("port")
    ->Arg(kSecureDirect)
    ->Arg(kSecureFiltered)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One 100 MB download by the peer. peak_rss_MB: the resident peak of this process, which holds
// the driver and, idle, the benchmark's own origins (or the sum of the outside proxy's
// processes' peaks), as a service's peak is read; rss_growth_MB: how far that peak rose above
// where it stood before.
void BulkPeakMemory(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  malloc_trim(0);
  const std::vector<int> processes = FilteringProcesses(machine);
  double before = 0;
  for (int pid : processes) {
    platform::testing::ResetPeakResident(pid);
    before += platform::testing::ReadResident(pid).now;
  }
  for (auto _ : state) {
    if (!Peer({"bulk", std::to_string(state.range(0))}).Finish()) {
      return state.SkipWithError("the body was cut short");
    }
  }
  double peak = 0;
  for (int pid : processes) peak += platform::testing::ReadResident(pid).peak;
  state.counters["peak_rss_MB"] = peak / 1e6;
  state.counters["rss_growth_MB"] = (peak - before) / 1e6;
}
BENCHMARK(BulkPeakMemory)
    ->ArgName("port")
    ->Arg(kDirect)
    ->Arg(kFiltered)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The TCP sockets this process holds: the driver's DNS relay keeps sockets of its own a while.
std::size_t TcpDescriptorCount() {
  std::unordered_set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string inode;
      for (int field = 0; field < 10; ++field) fields >> inode;
      inodes.insert("socket:[" + inode + "]");
    }
  }
  std::size_t count = 0;
  DirectoryPtr descriptors(opendir("/proc/self/fd"), closedir);
  char link[64];
  while (dirent* entry = descriptors ? readdir(descriptors.get()) : nullptr) {
    const ssize_t size = readlinkat(dirfd(descriptors.get()), entry->d_name, link, sizeof link);
    count += size > 0 && inodes.count(std::string(link, static_cast<std::size_t>(size))) > 0;
  }
  return count;
}

// kHeldConnections opened by the peer, each asked once, all held at once and then let go.
// descriptors_held: the TCP sockets this process, which holds the driver, held meanwhile beyond
// what it held before (two for each filtered connection); descriptors_left: what it still holds
// once all have closed. The driver's two descriptors for each must fit the
// process's limit of open files: where they do not, as many are held as fit, and `connections`
// says how many.
constexpr std::size_t kHeldConnections = 10000;

void HeldAtOnce(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready) return state.SkipWithError("needs tools/isolated and nftables");
  if (machine.proxy) return state.SkipWithError("counts the driver's descriptors");
  // Left for what the driver opens besides its connections, and for the bench's own files.
  constexpr std::size_t kSpare = 100;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Connections of the benchmarks before may still be closing.
  std::size_t before = TcpDescriptorCount();
  for (int wait = 0; wait < 100; ++wait) {
    usleep(100000);
    const std::size_t now = TcpDescriptorCount();
    if (now == before) break;
    before = now;
  }
  const std::size_t open = platform::testing::OpenDescriptorCount();
  const std::size_t room = limit.rlim_cur > open + kSpare ? limit.rlim_cur - open - kSpare : 0;
  const std::size_t count = std::min(kHeldConnections, room / 2);
  double held = 0;
  for (auto _ : state) {
    Peer peer({"held", std::to_string(state.range(0)), std::to_string(count)});
    if (peer.ReadLine() != "held") return state.SkipWithError("the peer could not hold them");
    held = static_cast<double>(TcpDescriptorCount()) - static_cast<double>(before);
    if (!peer.Finish()) return state.SkipWithError("the peer failed");
  }
  // The proxy lets go of its sides once both ends have closed.
  for (int wait = 0; wait < 500 && TcpDescriptorCount() > before; ++wait) usleep(20000);
  state.counters["connections"] = static_cast<double>(count);
  state.counters["descriptors_held"] = held;
  state.counters["descriptors_left"] =
      static_cast<double>(TcpDescriptorCount()) - static_cast<double>(before);
}
BENCHMARK(HeldAtOnce)
    ->ArgName("port")
    ->Arg(kDirect)
    ->Arg(kFiltered)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace netfilter

// As the peer (see Peer) with "--peer" first; otherwise the benchmarks.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--peer") {
    return netfilter::RunPeer({argv + 2, argv + argc});
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
