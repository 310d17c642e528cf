/*
 * Tests TlsStage, which reads a program's first bytes and then either lets plain traffic pass,
 * refuses it, or intercepts TLS by finishing a handshake with the server before it answers the
 * program with a leaf. SetUp makes two roots, trusts both through SSL_CERT_FILE, and opens two
 * interceptions: proxy_ feeds the stage, and peers_ makes the program and server sessions it
 * stands between. Apply records what each Read step gives, and Pump moves cipher among program_,
 * the stage and server_ until all are quiet. The cases cover split hellos, closes, refused first
 * bytes, failures during the handshake, leaves that cannot be made, and checking the server before
 * answering.
 */
#include "netfilter/tls/TlsStage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "netfilter/tests/TlsTestPeer.h"
#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/MemoryTlsSession.h"
#include "netfilter/tls/RootCertificate.h"
#include "platform/testing/TempRoot.h"

namespace netfilter {
namespace {

using ::testing::MatchesRegex;
using testing::ScopedEnvironment;
using State = TlsSession::State;
using Side = TlsStage::Side;
// Sides index each Step's cipher array, so kProgram picks the bytes meant for the program.
constexpr Side kProgram = TlsStage::kProgram;
constexpr Side kServer = TlsStage::kServer;

// Until a hello names the server, refusals cite this address and port; after that, failures cite
// the name server.test instead.
constexpr const char* kRemote = "10.250.0.80:443";
constexpr const char* kAddress = "10.250.0.80";
constexpr const char* kRequest = "GET / HTTP/1.1\r\nHost: server.test\r\n\r\n";

// The proxy's interception gives its leaves from a root of its own; the program and the server
// are sessions of a second install whose root the trust store holds too, so each end trusts
// what it meets.
class TlsStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path proxyFolder = root_.Path() + "proxy";
    const std::filesystem::path peersFolder = root_.Path() + "peers";
    std::string error;
    tls::RootAuthority proxyRoot, peersRoot;
    // LoadOrMakeRoot both loads and makes, so any state left in the temp folders would be reused.
    ASSERT_TRUE(tls::LoadOrMakeRoot(proxyFolder, "Morvane", proxyRoot, error)) << error;
    ASSERT_TRUE(tls::LoadOrMakeRoot(peersFolder, "Peers", peersRoot, error)) << error;
    const std::string store = root_.Path() + "store.pem";
    // Both PEMs go into one bundle, so whichever install issued a leaf, the end that meets it
    // finds its root.
    std::ofstream(store) << tls::CertificatePem(proxyRoot.certificate.get())
                         << tls::CertificatePem(peersRoot.certificate.get());
    // The directory is empty, so no other certificates can change what verification accepts.
    std::filesystem::create_directories(root_.Path() + "store.d");
    certFile_.emplace("SSL_CERT_FILE", store);
    certDir_.emplace("SSL_CERT_DIR", root_.Path() + "store.d");
    proxy_ = OpenTlsInterception(proxyFolder, "Morvane", error);
    ASSERT_TRUE(proxy_) << error;
    peers_ = OpenTlsInterception(peersFolder, "Peers", error);
    ASSERT_TRUE(peers_) << error;
    // The program session writes its hello when made, and that hello is what the first Pump of
    // each test delivers.
    program_ = peers_->ConnectToServer("server.test", kRemote);
    server_ = peers_->AcceptFromProgram("server.test");
  }

  // What reached the cutter, and why the stage ended the connection.
  struct Seen {
    std::string fromProgram, fromServer, failure;
    bool serverEnded = false;
    std::size_t toProgram = 0;  // bytes the stage gave the program
  };

  // A failure is kept only when non-empty, so a later clean step cannot erase it, and serverEnded
  // is set only by steps read from the server.
  void Apply(const TlsStage::Step& step, Side from, Seen& seen) {
    seen.toProgram += step.cipher[kProgram].size();
    if (!step.cipher[kProgram].empty()) program_->PutCipher(step.cipher[kProgram]);
    if (!step.cipher[kServer].empty()) server_->PutCipher(step.cipher[kServer]);
    (from == kProgram ? seen.fromProgram : seen.fromServer) += step.plain;
    if (!step.failure.empty()) seen.failure = step.failure;
    if (from == kServer && step.ended) seen.serverEnded = true;
  }

  // Moves bytes between the program, the stage and the server until none has any to give,
  // letting the stage answer ahead after each step as the relay does.
  void Pump(TlsStage& stage, Seen& seen) {
    // The cap of 50 rounds ends a loop in which sessions keep producing bytes, and the first
    // failure stops the pumping.
    for (int round = 0; round < 50 && seen.failure.empty(); ++round) {
      const std::string fromProgram = program_->TakeCipher();
      const std::string fromServer = server_->TakeCipher();
      // Both sessions are checked before the stage sees anything, so a quiet round returns even if
      // AnswerAhead still holds something.
      if (fromProgram.empty() && fromServer.empty()) return;
      if (!fromProgram.empty()) Apply(stage.Read(kProgram, fromProgram), kProgram, seen);
      stage.AnswerAhead();
      if (!fromServer.empty()) Apply(stage.Read(kServer, fromServer), kServer, seen);
      stage.AnswerAhead();
    }
  }

  // Members are destroyed in reverse order: the sessions first, then the interceptions, then the
  // environment, and the temp root last.
  platform::testing::TempRoot root_;
  std::optional<ScopedEnvironment> certFile_, certDir_;
  std::unique_ptr<TlsInterception> proxy_, peers_;
  std::unique_ptr<TlsSession> program_, server_;
};

TEST_F(TlsStageTest, AHelloSplitAtEveryByteIsInterceptedAndCarriesPlainBothWays) {
  // The hello is taken once only to learn its size; each iteration makes fresh sessions and a
  // fresh stage.
  const std::size_t helloSize = program_->TakeCipher().size();
  ASSERT_GT(helloSize, 100u);
  // Every split from 1 to size minus 1 is tried; a 300-byte hello gives 299 runs.
  for (std::size_t split = 1; split < helloSize; ++split) {
    SCOPED_TRACE(split);
    program_ = peers_->ConnectToServer("server.test", kRemote);
    server_ = peers_->AcceptFromProgram("server.test");
    TlsStage stage(proxy_.get(), kRemote, kAddress);
    const std::string hello = program_->TakeCipher();
    ASSERT_EQ(hello.size(), helloSize);
    const TlsStage::Step first = stage.Read(kProgram, std::string_view(hello).substr(0, split));
    // Until the whole hello has arrived, the stage sends nothing to the server and gives no plain
    // text and no failure.
    EXPECT_TRUE(first.cipher[kServer].empty() && first.plain.empty() && first.failure.empty());
    EXPECT_FALSE(stage.Seals(kServer));

    Seen seen;
    Apply(stage.Read(kProgram, std::string_view(hello).substr(split)), kProgram, seen);
    Pump(stage, seen);
    ASSERT_EQ(seen.failure, "");
    ASSERT_EQ(program_->state(), State::kOpen) << program_->failure();
    ASSERT_EQ(server_->state(), State::kOpen) << server_->failure();

    program_->PutPlain(kRequest);
    Pump(stage, seen);
    ASSERT_EQ(seen.fromProgram, kRequest);
    // The stage hands the program's plain text up instead of forwarding it, so the test seals it
    // toward the server itself.
    server_->PutCipher(stage.Seal(kServer, seen.fromProgram));
    EXPECT_EQ(server_->TakePlain(), kRequest);
    server_->PutPlain("HTTP/1.1 204 No Content\r\n\r\n");
    Pump(stage, seen);
    program_->PutCipher(stage.Seal(kProgram, seen.fromServer));
    EXPECT_EQ(program_->TakePlain(), "HTTP/1.1 204 No Content\r\n\r\n");
  }
}

// No hello is read by hand: the first Pump carries the fixture's pending hello and completes both
// handshakes.
TEST_F(TlsStageTest, TheServersCloseEndsItsSideAndTheProgramHearsOurs) {
  TlsStage stage(proxy_.get(), kRemote, kAddress);
  Seen seen;
  Pump(stage, seen);
  ASSERT_EQ(server_->state(), State::kOpen) << seen.failure;
  server_->Close();
  Pump(stage, seen);
  EXPECT_TRUE(seen.serverEnded);
  // The program is closed by cipher the stage makes, which should move it to kClosed.
  program_->PutCipher(stage.Close(kProgram));
  EXPECT_EQ(program_->state(), State::kClosed);
}

// Builds a ClientHello whose 3-byte length says 0x00ffff, followed by 65535 zero bytes, so 65539
// bytes in all.
std::string OversizedHello() {
  // A ClientHello that claims 64 KiB, in records of 16 KiB.
  std::string bytes;
  std::string handshake = std::string("\x01\x00\xff\xff", 4) + std::string(0xffff, '\0');
  // 65539 bytes split at 0x4000 give four records of 16384 bytes and a fifth of 3.
  for (std::size_t at = 0; at < handshake.size(); at += 0x4000) {
    const std::string part = handshake.substr(at, 0x4000);
    // Each record header holds the handshake type, version 3.1, and a big-endian 2-byte length, so
    // 16384 is written as the bytes 0x40 and 0x00.
    bytes += std::string("\x16\x03\x01", 3) + static_cast<char>(part.size() >> 8) +
             static_cast<char>(part.size() & 0xff) + part;
  }
  return bytes;
}

TEST_F(TlsStageTest, FirstBytesThatAreNoHelloPassOrAreRefused) {
  const struct {
    const char* label;
    std::string bytes;
    bool interception;
    bool passes;
    const char* failure;  // a regular expression; empty when there is none
  } cases[] = {
      {"no hello: plain HTTP passes", kRequest, true, true, ""},
      {"a handshake record that is no hello",
       std::string("\x16\x03\x01\x00\x04\x02\x00\x00\x00", 9), true, false,
       "HTTPS to 10.250.0.80:443 refused: a TLS hello that cannot be read"},
      {"an oversized hello", OversizedHello(), true, false,
       "HTTPS to 10.250.0.80:443 refused: a TLS hello that .*"},
      {"a hello without interception", program_->TakeCipher(), false, false,
       "HTTPS interception is not available for server.test"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    TlsStage stage(row.interception ? proxy_.get() : nullptr, kRemote, kAddress);
    // As a socket would read them: a few bytes, then the rest in pieces.
    std::string plain, cipher, failure;
    // Reads 3 bytes first, then pieces of 4096: a 9-byte record arrives as [0,3) then [3,9), and
    // reading stops at the first failure.
    for (std::size_t at = 0; at < row.bytes.size() && failure.empty(); at += at == 0 ? 3 : 4096) {
      TlsStage::Step step =
          stage.Read(kProgram, std::string_view(row.bytes).substr(at, at == 0 ? 3 : 4096));
      plain += step.plain;
      cipher += step.cipher[kProgram] + step.cipher[kServer];
      failure = step.failure;
    }
    EXPECT_EQ(cipher, "");
    EXPECT_EQ(stage.Passing(), row.passes);
    // Passing traffic comes back unchanged as plain text; refused traffic yields none.
    EXPECT_EQ(plain, row.passes ? row.bytes : "");
    EXPECT_THAT(failure, MatchesRegex(row.failure));
  }
}

TEST_F(TlsStageTest, AServerThatEndsMidHandshakeEndsTheConnection) {
  const struct {
    const char* label;
    std::function<std::string(TlsStage&)> server;  // what goes wrong; the failure it gives
  } cases[] = {
      {"the server closes the connection", [](TlsStage& stage) { return stage.Ended(kServer); }},
      {"the server answers with no TLS",
       [](TlsStage& stage) { return stage.Read(kServer, "HTTP/1.1 400 Bad\r\n\r\n").failure; }},
      {"the program sends too much meanwhile",
       [](TlsStage& stage) {
         // 64 KiB plus one byte of program data during the server handshake is expected to end the
         // connection.
         return stage.Read(kProgram, std::string(64 * 1024 + 1, 'x')).failure;
       }},
  };
  const std::string hello = program_->TakeCipher();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    TlsStage stage(proxy_.get(), kRemote, kAddress);
    const TlsStage::Step step = stage.Read(kProgram, hello);
    // Given a whole hello, the stage starts its own handshake with the server at once.
    ASSERT_FALSE(step.cipher[kServer].empty()) << step.failure;
    // An end from the program during the server handshake is expected to report no failure; the
    // row's failure is then still expected.
    EXPECT_EQ(stage.Ended(kProgram), "");
    EXPECT_THAT(row.server(stage), MatchesRegex("HTTPS to server.test failed: .+"));
  }
}

// Hands out the proxy's server sessions, and program sessions that failed before they began.
class NoLeaves : public TlsInterception {
 public:
  // null picks how AcceptFromProgram fails: by returning nullptr, or by returning a session that
  // already failed.
  NoLeaves(TlsInterception& real, bool null) : real_(real), null_(null) {}
  std::unique_ptr<TlsSession> ConnectToServer(const std::string& name,
                                              const std::string& destination) override {
    return real_.ConnectToServer(name, destination);
  }
  std::unique_ptr<TlsSession> AcceptFromProgram(const std::string&) override {
    if (null_) return nullptr;
    return std::make_unique<tls::MemoryTlsSession>("the key could not be made");
  }
  // Asked ahead too, while the server answers.
  bool HasLeaf(const std::string&) override { return true; }

 private:
  TlsInterception& real_;
  bool null_;
};

// The server handshake should complete, and only then should the missing leaf end the connection,
// leaving the program unanswered.
TEST_F(TlsStageTest, ALeafThatCannotBeMadeEndsTheConnectionOnceTheServerIsReached) {
  for (const bool null : {false, true}) {
    SCOPED_TRACE(null);
    program_ = peers_->ConnectToServer("server.test", kRemote);
    server_ = peers_->AcceptFromProgram("server.test");
    NoLeaves interception(*proxy_, null);
    TlsStage stage(&interception, kRemote, kAddress);
    Seen seen;
    Pump(stage, seen);
    EXPECT_EQ(server_->state(), State::kOpen);
    EXPECT_THAT(seen.failure,
                MatchesRegex("HTTPS to server.test failed: no certificate could be made.*"));
    EXPECT_EQ(program_->state(), State::kHandshaking);
  }
}

TEST_F(TlsStageTest, TheProgramHearsNothingBeforeTheServerIsVerifiedLeafAtHandOrNot) {
  // A server showing a leaf for another name fails verification.
  const auto connectToImpostor = [this] {
    program_ = peers_->ConnectToServer("server.test", kRemote);
    // The server presents a leaf for other.test while the program and the stage expect
    // server.test.
    server_ = peers_->AcceptFromProgram("other.test");
    TlsStage stage(proxy_.get(), kRemote, kAddress);
    Seen seen;
    Pump(stage, seen);
    EXPECT_THAT(seen.failure, MatchesRegex("HTTPS to server.test failed: .*hostname mismatch.*"));
    // Nothing may reach the program before the server is verified, so toProgram stays at 0.
    EXPECT_EQ(seen.toProgram, 0u);
    EXPECT_EQ(program_->state(), State::kHandshaking);
  };
  connectToImpostor();
  // A failed verification must not produce a leaf that a later AnswerAhead could hand out.
  EXPECT_FALSE(proxy_->HasLeaf("server.test"));  // no leaf for a server never verified

  program_ = peers_->ConnectToServer("server.test", kRemote);
  server_ = peers_->AcceptFromProgram("server.test");
  TlsStage verified(proxy_.get(), kRemote, kAddress);
  Seen seen;
  Pump(verified, seen);
  ASSERT_EQ(program_->state(), State::kOpen) << seen.failure;
  // After a good handshake the leaf exists, so the next impostor run checks that a leaf on hand is
  // still withheld.
  EXPECT_TRUE(proxy_->HasLeaf("server.test"));

  // Now the program's hello is answered while the impostor answers, and the answer withheld.
  connectToImpostor();
}

}  // namespace
}  // namespace netfilter
