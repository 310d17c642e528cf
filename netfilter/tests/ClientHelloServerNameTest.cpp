/*
 * Checks ClientHelloServerName, which reads the server name from a program's first TLS bytes and
 * gives one of three outcomes: a name (possibly empty), not a ClientHello, or too few bytes so
 * far. Real hellos come from an OpenSSL client driven through TlsTestPeer. Hand-built hellos are
 * put together from the bottom up: Number writes big-endian fields, Extension and ServerNames add
 * type and length prefixes, Hello builds the handshake message, and Records cuts it into TLS
 * records. Each table row changes one thing in a well-formed hello to show which shapes are
 * refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "netfilter/tests/TlsTestPeer.h"
#include "netfilter/tls/TlsInterception.h"

namespace netfilter {
namespace {

using tls::SslContextPtr;

// What the parser made of the bytes, as one comparable text.
std::string Outcome(std::string_view bytes) {
  // The parser sets noClientHello. When no name comes back, it tells bytes that can never be a
  // ClientHello ("not") apart from a prefix that just needs more bytes ("more").
  bool noClientHello = false;
  const std::optional<std::string> name = ClientHelloServerName(bytes, noClientHello);
  if (name) return "name:" + *name;
  return noClientHello ? "not" : "more";
}

// Writes the low `size` bytes of value, most significant first, as TLS lays out its lengths. For
// example, Number(0x0203, 3) gives 00 02 03: a shift of 16 gives 0, 8 gives 0x02, 0 gives 0x03.
std::string Number(uint32_t value, int size) {
  std::string bytes;
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
    bytes += static_cast<char>(value >> shift & 0xFF);
  }
  return bytes;
}

// A two-byte extension type, then a two-byte length of data, then data itself.
std::string Extension(uint16_t type, const std::string& data) {
  return Number(type, 2) + Number(static_cast<uint32_t>(data.size()), 2) + data;
}

// A server_name extension with the given (type, name) entries.
std::string ServerNames(std::initializer_list<std::pair<uint8_t, std::string>> entries) {
  std::string list;
  for (const auto& [type, name] : entries) {
    // Each entry is one type byte, a two-byte name length, then the name.
    list += static_cast<char>(type) + Number(static_cast<uint32_t>(name.size()), 2) + name;
  }
  // The list gets its own two-byte length and is wrapped as extension type 0. A single entry {0,
  // "a"} gives 00 00 00 06 00 04 00 00 01 61.
  return Extension(0, Number(static_cast<uint32_t>(list.size()), 2) + list);
}

// A ClientHello handshake message with the extension block given (none when absent).
std::string Hello(std::optional<std::string> extensions, uint8_t type = 1) {
  // The body holds two version bytes, a 32-byte random of 'r', an empty session id (one zero
  // length byte), a cipher list of length 2 holding one suite, and one compression method of value
  // 0.
  std::string body = std::string("\x03\x03", 2) + std::string(32, 'r') + '\0' + Number(2, 2) +
                     "\x13\x01" + Number(1, 1) + '\0';
  // With nullopt the body ends right after the compression methods. The parser must read that as a
  // hello without extensions, not as one cut short.
  if (extensions) body += Number(static_cast<uint32_t>(extensions->size()), 2) + *extensions;
  // A one-byte handshake type comes first (1 by default; the "server hello" row passes 2), then a
  // three-byte body length.
  return static_cast<char>(type) + Number(static_cast<uint32_t>(body.size()), 3) + body;
}

// The handshake bytes cut into records of at most `fragment` bytes.
std::string Records(const std::string& handshake, size_t fragment = 16384, uint8_t type = 22) {
  std::string records;
  // Each record is a content type byte (22 by default), two version bytes, a two-byte length, then
  // at most `fragment` bytes. A fragment of 1 gives one record per handshake byte, so the parser
  // must reassemble the hello across records.
  for (size_t at = 0; at < handshake.size(); at += fragment) {
    const std::string part = handshake.substr(at, fragment);
    records += static_cast<char>(type) + std::string("\x03\x01", 2) +
               Number(static_cast<uint32_t>(part.size()), 2) + part;
  }
  return records;
}

// The first flight of an OpenSSL client set up by the function.
std::string OpenSslClientHello(const std::function<void(SSL*)>& setUp) {
  SslContextPtr context(SSL_CTX_new(TLS_client_method()));
  testing::TlsTestPeer client(context.get());
  SSL_set_connect_state(client.ssl());
  // setUp must run before Step, because the options it sets only shape a hello that has not been
  // written yet.
  setUp(client.ssl());
  client.Step();
  return client.Take();
}

TEST(ClientHelloServerNameTest, ReadsTheNameOfOpenSslClientHellos) {
  const std::string withName =
      OpenSslClientHello([](SSL* ssl) { SSL_set_tlsext_host_name(ssl, "www.example.test"); });
  // With no host name set, the expected outcome is "name:", an empty name, and not "not".
  const std::string withoutName = OpenSslClientHello([](SSL*) {});
  const std::string tls12 = OpenSslClientHello([](SSL* ssl) {
    SSL_set_max_proto_version(ssl, TLS1_2_VERSION);
    SSL_set_tlsext_host_name(ssl, "tls12.example.test");
  });
  // Many ALPN entries and small records: the hello spans several records.
  const std::string spanning = OpenSslClientHello([](SSL* ssl) {
    std::string protocols;
    // Each entry is a length byte of 12 and then a 12-byte name such as "protocol-100". The 100
    // entries make about 1300 bytes of ALPN, so 512-byte fragments split the hello over at least
    // three records.
    for (int i = 0; i < 100; ++i)
      protocols += std::string("\x0cprotocol-") + std::to_string(100 + i);
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(protocols.data()),
                        static_cast<unsigned>(protocols.size()));
    SSL_set_max_send_fragment(ssl, 512);
    SSL_set_tlsext_host_name(ssl, "spanning.example.test");
  });
  // Makes sure the hello really spans more than two records, so the "spanning" case does test
  // reassembly.
  ASSERT_GT(spanning.size(), 2 * 512u);

  EXPECT_EQ(Outcome(withName), "name:www.example.test");
  EXPECT_EQ(Outcome(withoutName), "name:");
  EXPECT_EQ(Outcome(tls12), "name:tls12.example.test");
  EXPECT_EQ(Outcome(spanning), "name:spanning.example.test");
  // Bytes that follow the hello, here the start of another record, leave the result unchanged.
  EXPECT_EQ(Outcome(withName + "\x17\x03\x03 more records"), "name:www.example.test");
  for (const std::string& hello : {withName, spanning}) {
    // Every strict prefix of a valid hello, the empty one included, must ask for more bytes and
    // never be judged "not" too early.
    for (size_t cut = 0; cut < hello.size(); ++cut) {
      ASSERT_EQ(Outcome(std::string_view(hello).substr(0, cut)), "more") << "cut at " << cut;
    }
  }
}

TEST(ClientHelloServerNameTest, AcceptsOnlyWellFormedClientHellos) {
  const std::string name = ServerNames({{0, "www.example.test"}});
  struct Case {
    const char* label;
    std::string bytes;
    std::string outcome;
  };
  const Case cases[] = {
      {"a name", Records(Hello(name)), "name:www.example.test"},
      {"one-byte records", Records(Hello(name), 1), "name:www.example.test"},
      {"no extensions", Records(Hello(std::nullopt)), "name:"},
      {"other extensions only", Records(Hello(Extension(16, std::string("\x00\x03\x02h2", 5)))),
       "name:"},
      {"a name of another type", Records(Hello(ServerNames({{1, "x"}}))), "name:"},
      {"a name among other extensions",
       Records(Hello(Extension(10, "ab") + name + Extension(13, ""))), "name:www.example.test"},
      {"two server_name extensions", Records(Hello(name + name)), "not"},
      {"two host names", Records(Hello(ServerNames({{0, "a.test"}, {0, "b.test"}}))), "not"},
      {"a name with a space", Records(Hello(ServerNames({{0, "a b.test"}}))), "not"},
      {"an empty name", Records(Hello(ServerNames({{0, ""}}))), "not"},
      {"a name of 256 bytes", Records(Hello(ServerNames({{0, std::string(256, 'a')}}))), "not"},
      {"an empty name list", Records(Hello(Extension(0, Number(0, 2)))), "not"},
      {"a name list too long",
       Records(Hello(Extension(0, Number(9, 2) + std::string("\0\0\x01x", 4)))), "not"},
      {"a byte after the extensions",
       [&] {
         // Appends a byte and rewrites the three-byte length at offset 1 to the new size minus the
         // four header bytes. The handshake length stays consistent, and the only fault left is a
         // byte that the extension block's own length does not cover.
         std::string hello = Hello(name);
         hello += 'x';
         hello.replace(1, 3, Number(static_cast<uint32_t>(hello.size() - 4), 3));
         return Records(hello);
       }(),
       "not"},
      {"an extension cut short",
       [&] {
         std::string hello = Hello(name);
         // Drops the last byte and fixes the handshake length, so the extension block's length now
         // claims one byte more than is there.
         hello.pop_back();
         hello.replace(1, 3, Number(static_cast<uint32_t>(hello.size() - 4), 3));
         return Records(hello);
       }(),
       "not"},
      {"a server hello", Records(Hello(name, 2)), "not"},
      {"application data", Records(Hello(name), 16384, 23), "not"},
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n", "not"},
      {"an SSL 2 hello", std::string("\x80\x2e\x01\x00\x02", 5), "not"},
      {"an empty record", std::string("\x16\x03\x01\x00\x00", 5), "not"},
      {"an oversized record", std::string("\x16\x03\x01\x40\x01", 5), "not"},
      {"a hello above the bound", std::string("\x16\x03\x01\x00\x04\x01\x01\x00\x00", 9), "not"},
      {"a record of version 4.1", std::string("\x16\x04\x01", 3), "not"},
      {"nothing yet", "", "more"},
      {"a record header only", std::string("\x16\x03\x01\x02\x00", 5), "more"},
  };
  for (const Case& row : cases) {
    // Each row is judged on its own, and its label appears in any failure.
    EXPECT_EQ(Outcome(row.bytes), row.outcome) << row.label;
  }
}

}  // namespace
}  // namespace netfilter
