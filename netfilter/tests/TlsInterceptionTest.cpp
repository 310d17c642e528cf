/*
 * Tests TLS interception on both of its sides. AcceptFromProgram shows a local program a leaf
 * issued by the install's root. ConnectToServer verifies servers against the system trust store,
 * which SSL_CERT_FILE and SSL_CERT_DIR point at a test store. A TlsSession takes cipher bytes in
 * through PutCipher and gives them out through TakeCipher, while plain bytes go in through
 * PutPlain and out through TakePlain. Pump shuttles cipher bytes between a session and a
 * TlsTestPeer or another session until both are quiet, and the tests then check the session's
 * state and failure text. ServerSessions keeps server sessions for resumption, keyed by name and
 * destination.
 */
#include "netfilter/tls/TlsInterception.h"

#include <openssl/x509v3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "netfilter/tests/TlsTestPeer.h"
#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/RootCertificate.h"
#include "netfilter/tls/ServerSessions.h"
#include "platform/Clock.h"
#include "platform/testing/TempRoot.h"

namespace netfilter {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::Pump;
using testing::ScopedEnvironment;
using testing::TlsTestPeer;
using tls::CertificateFields;
using tls::IssueCertificate;
using tls::KeyPtr;
using tls::MakeKey;
using tls::SslContextPtr;
using tls::X509Ptr;
using State = TlsSession::State;

// ALPN wire format: each protocol follows a byte holding its length, here 2 for "h2" and 8 for
// "http/1.1".
constexpr unsigned char kOfferH2AndHttp11[] = {2,   'h', '2', 8,   'h', 't',
                                               't', 'p', '/', '1', '.', '1'};
constexpr unsigned char kOfferH2[] = {2, 'h', '2'};
// The destination is an address with a port. Sessions are kept per name and destination together.
constexpr const char* kDestination = "10.250.0.80:443";

// Moves bytes between two sessions until neither has any to give.
void Pump(TlsSession& one, TlsSession& other) {
  // At most 50 rounds, so two sides that keep talking cannot loop forever. Both sides are taken
  // from before either is given anything, and the loop ends the first round both are empty.
  for (int round = 0; round < 50; ++round) {
    const std::string toOther = one.TakeCipher();
    const std::string toOne = other.TakeCipher();
    if (toOther.empty() && toOne.empty()) return;
    if (!toOther.empty()) other.PutCipher(toOther);
    if (!toOne.empty()) one.PutCipher(toOne);
  }
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TlsInterceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is made and kept under this folder inside the temporary root.
    folder_ = std::filesystem::path(root_.Path()) / "var/lib/talvo/tls";
    std::string error;
    interception_ = OpenTlsInterception(folder_, "Morvane", error);
    ASSERT_TRUE(interception_) << error;
  }

  // A client that trusts nothing but the install's root.
  SslContextPtr ClientTrustingRoot() const {
    // The context's store holds only the install's root, and SSL_VERIFY_PEER makes the handshake
    // fail unless the leaf chains to it.
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    X509Ptr rootCertificate = tls::CertificateFromPem(ReadText(tls::RootCertificateFile(folder_)));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), rootCertificate.get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return context;
  }

  platform::testing::TempRoot root_;
  std::filesystem::path folder_;
  std::unique_ptr<TlsInterception> interception_;
};

TEST_F(TlsInterceptionTest, AProgramTrustingTheRootTalksHttp11WithTheInterception) {
  SslContextPtr context = ClientTrustingRoot();
  TlsTestPeer program(context.get());
  SSL_set_connect_state(program.ssl());
  // SNI asks for the name, and SSL_set1_host makes verification check the leaf against it.
  SSL_set_tlsext_host_name(program.ssl(), "www.example.test");
  SSL_set1_host(program.ssl(), "www.example.test");
  SSL_set_alpn_protos(program.ssl(), kOfferH2AndHttp11, sizeof kOfferH2AndHttp11);
  // The name is given in mixed case, yet the leaf must match the lowercase name checked below.
  std::unique_ptr<TlsSession> session = interception_->AcceptFromProgram("WWW.Example.test");

  session->PutPlain("HTTP/1.1 200 OK\r\n\r\n");  // held until the handshake is done
  Pump(*session, program);
  ASSERT_EQ(session->state(), State::kOpen) << session->failure();
  ASSERT_TRUE(program.Open());
  EXPECT_EQ(SSL_get_verify_result(program.ssl()), X509_V_OK);
  // The program offers h2 and http/1.1, and the interception's side picks http/1.1.
  EXPECT_EQ(program.Alpn(), "http/1.1");
  X509Ptr leaf(SSL_get1_peer_certificate(program.ssl()));
  EXPECT_EQ(X509_check_host(leaf.get(), "www.example.test", 0, 0, nullptr), 1);
  EXPECT_EQ(program.received, "HTTP/1.1 200 OK\r\n\r\n");

  program.Write("GET / HTTP/1.1\r\n\r\n");
  Pump(*session, program);
  EXPECT_EQ(session->TakePlain(), "GET / HTTP/1.1\r\n\r\n");
  // TakePlain drains what it returns, so a second call with nothing new gives an empty string.
  EXPECT_EQ(session->TakePlain(), "");

  // The program's close_notify moves the session to kClosed. Close then sends the session's own
  // close_notify, which the program reads as a clean end, SSL_ERROR_ZERO_RETURN.
  SSL_shutdown(program.ssl());
  Pump(*session, program);
  EXPECT_EQ(session->state(), State::kClosed);
  session->Close();
  program.Put(session->TakeCipher());
  program.Step();
  EXPECT_EQ(program.lastError, SSL_ERROR_ZERO_RETURN);
}

TEST_F(TlsInterceptionTest, AnAddressGetsALeafForTheAddressAndAnH2OnlyProgramNoAlpn) {
  SslContextPtr context = ClientTrustingRoot();
  TlsTestPeer program(context.get());
  SSL_set_connect_state(program.ssl());
  // The program checks the leaf against the IP address instead of a name, so the leaf must carry
  // the address.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(program.ssl()), "10.250.0.80");
  SSL_set_alpn_protos(program.ssl(), kOfferH2, sizeof kOfferH2);
  std::unique_ptr<TlsSession> session = interception_->AcceptFromProgram("10.250.0.80");
  Pump(*session, program);
  ASSERT_EQ(session->state(), State::kOpen) << session->failure();
  EXPECT_EQ(SSL_get_verify_result(program.ssl()), X509_V_OK);
  // With only h2 offered, no protocol is selected and the handshake still completes.
  EXPECT_EQ(program.Alpn(), "");
}

TEST_F(TlsInterceptionTest, NamesNoCertificateCanCarryFailAtOnce) {
  // An empty name, a name with a blank, a comma meant to add a second name, an empty label and a
  // slash. Each makes both sides fail before any byte is pumped.
  for (const char* name : {"", "a b.test", "evil.test,DNS:other.test", "..test", "x/y"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(interception_->AcceptFromProgram(name)->state(), State::kFailed);
    EXPECT_EQ(interception_->ConnectToServer(name, kDestination)->state(), State::kFailed);
  }
}

// The side facing servers, against a server whose authority only a test trust store holds.
class ConnectToServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(root_.Path()) / "var/lib/talvo/tls";
    const auto now = std::chrono::system_clock::now();
    std::string error;
    caKey_ = MakeKey();
    // A self-signed authority: the issuer is null and the subject's own key signs, valid from a
    // day before now to a day after.
    ca_ = IssueCertificate({.commonName = "Test CA",
                            .serverName = {},
                            .authority = true,
                            .notBefore = now - 24h,
                            .notAfter = now + 24h},
                           caKey_.get(), nullptr, caKey_.get(), error);
    ASSERT_TRUE(ca_) << error;
    // The store holds the install's root too: it must still never vouch for a server.
    tls::RootAuthority ownRoot;
    ASSERT_TRUE(tls::LoadOrMakeRoot(folder_, "Morvane", ownRoot, error)) << error;
    // The store holds the test authority and the install's own root.
    const std::string store = root_.Path() + "store.pem";
    std::ofstream(store) << tls::CertificatePem(ca_.get())
                         << tls::CertificatePem(ownRoot.certificate.get());
    std::filesystem::create_directories(root_.Path() + "store.d");
    // Set before the interception is opened, and kept in optionals so they are made here and live
    // as long as the fixture.
    certFile_.emplace("SSL_CERT_FILE", store);
    certDir_.emplace("SSL_CERT_DIR", root_.Path() + "store.d");
    interception_ = OpenTlsInterception(folder_, "Morvane", error);
    ASSERT_TRUE(interception_) << error;
  }

  // A leaf of the test authority for the name, valid for the given time around now.
  X509Ptr Leaf(const char* name, EVP_PKEY* key, std::chrono::minutes from = -1h,
               std::chrono::minutes to = 24h) {
    const auto now = std::chrono::system_clock::now();
    std::string error;
    // Issued by the test authority. By default it is valid from an hour before now to a day after.
    X509Ptr leaf = IssueCertificate(
        {.commonName = name, .serverName = name, .notBefore = now + from, .notAfter = now + to},
        key, ca_.get(), caKey_.get(), error);
    EXPECT_TRUE(leaf) << error;
    return leaf;
  }

  // A server that chooses HTTP/1.1 and gives session tickets, which any session of the same
  // context takes up.
  static SslContextPtr ServerContext(X509* certificate, EVP_PKEY* key) {
    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(context.get(), certificate);
    SSL_CTX_use_PrivateKey(context.get(), key);
    // SSL_select_next_proto picks the first protocol of the server's list (h2, then http/1.1) that
    // the client also offered. With no overlap, NOACK leaves ALPN unset.
    SSL_CTX_set_alpn_select_cb(
        context.get(),
        [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
           unsigned int inLength, void*) {
          unsigned char* selected = nullptr;
          const int result = SSL_select_next_proto(&selected, outLength, kOfferH2AndHttp11,
                                                   sizeof kOfferH2AndHttp11, in, inLength);
          *out = selected;
          return result == OPENSSL_NPN_NEGOTIATED ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
        },
        nullptr);
    return context;
  }

  platform::testing::TempRoot root_;
  std::filesystem::path folder_;
  KeyPtr caKey_;
  X509Ptr ca_;
  std::optional<ScopedEnvironment> certFile_, certDir_;
  std::unique_ptr<TlsInterception> interception_;
};

struct ServerCase {
  const char* label;
  const char* certifiedName;
  bool selfSigned;
  std::chrono::hours from, to;  // validity, from now
  const char* connectTo;
  const char* failure;  // a regular expression; null when it must succeed
};

TEST_F(ConnectToServerTest, VerifiesTheServerAgainstTheSystemStore) {
  // Each failing row gives a regular expression that the failure must match in full, naming the
  // host or address and the reason.
  const ServerCase cases[] = {
      {"trusted", "server.test", false, -1h, 24h, "server.test", nullptr},
      {"trusted address", "10.250.0.80", false, -1h, 24h, "10.250.0.80", nullptr},
      {"another host", "other.test", false, -1h, 24h, "server.test",
       ".*server.test.*hostname mismatch.*"},
      {"a name for an address", "server.test", false, -1h, 24h, "10.250.0.80",
       ".*10.250.0.80.*IP address mismatch.*"},
      {"expired", "server.test", false, -48h, -1h, "server.test", ".*server.test.*expired.*"},
      {"not yet valid", "server.test", false, 1h, 24h, "server.test",
       ".*server.test.*not yet valid.*"},
      {"self-signed", "server.test", true, -1h, 24h, "server.test", ".*server.test.*self.signed.*"},
  };
  const auto now = std::chrono::system_clock::now();
  for (const ServerCase& row : cases) {
    SCOPED_TRACE(row.label);
    KeyPtr key = MakeKey();
    std::string error;
    const CertificateFields fields{.commonName = row.certifiedName,
                                   .serverName = row.certifiedName,
                                   .notBefore = now + row.from,
                                   .notAfter = now + row.to};
    // A self-signed certificate is signed by its own key, and any other by the test authority.
    X509Ptr certificate = row.selfSigned
                              ? IssueCertificate(fields, key.get(), nullptr, key.get(), error)
                              : IssueCertificate(fields, key.get(), ca_.get(), caKey_.get(), error);
    ASSERT_TRUE(certificate) << error;
    SslContextPtr context = ServerContext(certificate.get(), key.get());
    TlsTestPeer server(context.get());
    SSL_set_accept_state(server.ssl());

    std::unique_ptr<TlsSession> session =
        interception_->ConnectToServer(row.connectTo, kDestination);
    Pump(*session, server);
    if (row.failure == nullptr) {
      ASSERT_EQ(session->state(), State::kOpen) << session->failure();
      // The server prefers h2, so getting http/1.1 shows that h2 was not offered on this side.
      EXPECT_EQ(server.Alpn(), "http/1.1");
      session->PutPlain("GET / HTTP/1.1\r\n\r\n");
      Pump(*session, server);
      EXPECT_EQ(server.received, "GET / HTTP/1.1\r\n\r\n");
      server.Write("HTTP/1.1 204 No Content\r\n\r\n");
      Pump(*session, server);
      EXPECT_EQ(session->TakePlain(), "HTTP/1.1 204 No Content\r\n\r\n");
    } else {
      EXPECT_EQ(session->state(), State::kFailed);
      EXPECT_THAT(session->failure(), MatchesRegex(row.failure));
      // On failure the server side never reaches an open connection.
      EXPECT_FALSE(server.Open());
    }
  }
}

TEST_F(ConnectToServerTest, AServerShowingALeafOfTheInstallsOwnRootFails) {
  // The interception's program side plays the server and shows a leaf of the install's root. That
  // root sits in the trust store, yet the connection must still fail with its own reason.
  std::unique_ptr<TlsSession> server = interception_->AcceptFromProgram("server.test");
  std::unique_ptr<TlsSession> client = interception_->ConnectToServer("server.test", kDestination);
  Pump(*client, *server);
  EXPECT_EQ(client->state(), State::kFailed);
  EXPECT_THAT(client->failure(), HasSubstr("server.test is issued by this install's own root"));
  EXPECT_NE(server->state(), State::kOpen);
}

class ServerSessionsTest : public ConnectToServerTest {
 protected:
  struct Outcome {
    State state;
    std::string failure;
    bool resumed;
  };

  // One connection of the interception to a server of the context, pumped until quiet, so that
  // the tickets the server gives after the handshake are read, and then closed, as the proxy
  // closes it (OpenSSL resumes no session of a connection that ended without its close_notify).
  Outcome Connect(SSL_CTX* server, const char* name, const char* destination) {
    TlsTestPeer peer(server);
    SSL_set_accept_state(peer.ssl());
    std::unique_ptr<TlsSession> session = interception_->ConnectToServer(name, destination);
    Pump(*session, peer);
    // Whether the session was resumed is read from the server side.
    const Outcome outcome{session->state(), session->failure(),
                          SSL_session_reused(peer.ssl()) == 1};
    session->Close();
    return outcome;
  }

  // A session of a plain client with a server of the context.
  static tls::SslSessionPtr SessionWith(SSL_CTX* server) {
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    TlsTestPeer client(context.get());
    TlsTestPeer peer(server);
    SSL_set_connect_state(client.ssl());
    SSL_set_accept_state(peer.ssl());
    // Five rounds of exchange finish the handshake. The final step reads the tickets the server
    // sent, and the shutdown lets the session be taken for resumption.
    for (int round = 0; round < 5; ++round) {
      client.Step();
      peer.Put(client.Take());
      peer.Step();
      client.Put(peer.Take());
    }
    client.Step();
    SSL_shutdown(client.ssl());
    return tls::SslSessionPtr(SSL_get1_session(client.ssl()));
  }
};

TEST_F(ServerSessionsTest, ASessionIsResumedOnlyWithTheSameNameAtTheSameDestination) {
  KeyPtr key = MakeKey();
  X509Ptr leaf = Leaf("server.test", key.get());
  SslContextPtr server = ServerContext(leaf.get(), key.get());

  Outcome first = Connect(server.get(), "server.test", kDestination);
  ASSERT_EQ(first.state, State::kOpen) << first.failure;
  EXPECT_FALSE(first.resumed);
  // Resumed although the name's case differs, so the session key ignores case.
  Outcome again = Connect(server.get(), "Server.Test", kDestination);
  ASSERT_EQ(again.state, State::kOpen) << again.failure;
  EXPECT_TRUE(again.resumed);

  // The server would take up the session for any name: the interception must not offer it.
  Outcome other = Connect(server.get(), "other.test", kDestination);
  // Verification runs and fails, so no kept session let the connection skip the hostname check.
  EXPECT_EQ(other.state, State::kFailed);
  EXPECT_THAT(other.failure, MatchesRegex(".*other.test.*hostname mismatch.*"));
  EXPECT_FALSE(other.resumed);
  // Same name at another destination: the kept session is not offered.
  Outcome elsewhere = Connect(server.get(), "server.test", "10.250.0.81:443");
  ASSERT_EQ(elsewhere.state, State::kOpen) << elsewhere.failure;
  EXPECT_FALSE(elsewhere.resumed);

  // A session serves once; the resumed connection left one of its own.
  EXPECT_TRUE(Connect(server.get(), "server.test", kDestination).resumed);
}

TEST_F(ServerSessionsTest, ASessionIsNotResumedOnceAnHourOldOrPastItsCertificate) {
  struct Case {
    const char* label;
    const char* destination;
    std::chrono::minutes certificateLeft, later;
    bool resumed;
  };
  // Each row uses its own destination and a fresh server context, so no row resumes another row's
  // session. At 59 minutes the session resumes, and at 60 minutes it does not. A certificate with
  // 30 minutes left is past its end 31 minutes later.
  const Case cases[] = {
      {"soon after", "10.250.0.80:1001", 24h, 59min, true},
      {"an hour later", "10.250.0.80:1002", 24h, 60min, false},
      {"past the certificate's end", "10.250.0.80:1003", 30min, 31min, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    KeyPtr key = MakeKey();
    X509Ptr leaf = Leaf("server.test", key.get(), -1h, row.certificateLeft);
    SslContextPtr server = ServerContext(leaf.get(), key.get());
    ASSERT_EQ(Connect(server.get(), "server.test", row.destination).state, State::kOpen);
    // The clock moves only between the two connections and is reset before the checks.
    platform::Clock::SetNow(platform::Clock::Now() + row.later);
    Outcome later = Connect(server.get(), "server.test", row.destination);
    platform::Clock::Reset();
    EXPECT_EQ(later.state, State::kOpen) << later.failure;
    EXPECT_EQ(later.resumed, row.resumed);
  }
}

TEST_F(ServerSessionsTest, KeptSessionsStayWithinTheirBoundsAndServeOnce) {
  KeyPtr key = MakeKey();
  X509Ptr leaf = Leaf("server.test", key.get());
  SslContextPtr server = ServerContext(leaf.get(), key.get());
  // Keys are built from a name and the one destination.
  const auto of = [](const char* name) { return tls::ServerSessions::Key(name, kDestination); };
  // Sessions are kept for at most two servers.
  tls::ServerSessions sessions(2);

  // The newest of a server are kept, each for one connection.
  tls::SslSessionPtr oldest = SessionWith(server.get());
  ASSERT_TRUE(oldest);
  // The raw pointer only identifies the oldest session later. It is never dereferenced.
  const SSL_SESSION* forgotten = oldest.get();
  sessions.Put(of("a.test"), std::move(oldest));
  // kPerServer more sessions are put after the oldest, so the oldest is dropped. Each Take removes
  // the session it returns, which leaves none after kPerServer takes.
  for (std::size_t more = 0; more < tls::ServerSessions::kPerServer; ++more) {
    sessions.Put(of("a.test"), SessionWith(server.get()));
  }
  for (std::size_t taken = 0; taken < tls::ServerSessions::kPerServer; ++taken) {
    tls::SslSessionPtr session = sessions.Take(of("a.test"));
    ASSERT_TRUE(session);
    EXPECT_NE(session.get(), forgotten);
  }
  EXPECT_FALSE(sessions.Take(of("a.test")));

  // Beyond capacity the server given a session least recently is forgotten.
  for (const char* name : {"a.test", "b.test", "a.test", "c.test"}) {
    sessions.Put(of(name), SessionWith(server.get()));
  }
  EXPECT_TRUE(sessions.Take(of("a.test")));
  EXPECT_FALSE(sessions.Take(of("b.test")));
  EXPECT_TRUE(sessions.Take(of("c.test")));
}

}  // namespace
}  // namespace netfilter
