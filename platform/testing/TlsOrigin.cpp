/*
 * Builds a test certificate chain with the openssl command line and serves it with openssl
 * s_server. The constructor writes a subjectAltName extension file and runs the key and
 * certificate steps in order. It then spawns the server with its output in server.log and waits
 * until a TCP connect to the address succeeds. The first failure is stored in error_ and skips the
 * rest. The destructor kills and reaps a spawned server.
 */
#include "platform/testing/TlsOrigin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/WaitUntil.h"

namespace platform::testing {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// Reports whether a TCP connect succeeds; a ':' in the address marks an IPv6 literal.
bool Listening(const std::string& address, std::uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  FileDescriptor socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  sockaddr_storage to{};
  socklen_t length = 0;
  if (v6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&to);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &in->sin6_addr);
    length = sizeof *in;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&to);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &in->sin_addr);
    length = sizeof *in;
  }
  return connect(socket.get(), reinterpret_cast<sockaddr*>(&to), length) == 0;
}

}  // namespace

TlsOrigin::TlsOrigin(const std::string& folder, const std::vector<std::string>& hostNames,
                     const std::string& address, std::uint16_t port, const Issuer& issuer)
    : folder_(folder),
      authority_(issuer.certificateFile.empty() ? folder + "ca.crt" : issuer.certificateFile) {
  std::string names;
  // Example: {"a.test", "b.test"} gives "DNS:a.test,DNS:b.test".
  for (const std::string& name : hostNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  std::ofstream(folder_ + "origin.ext") << "subjectAltName=" << names << "\n";
  const std::string authorityKey = issuer.keyFile.empty() ? folder_ + "ca.key" : issuer.keyFile;
  // The first host name becomes the subject CN; at(0) throws std::out_of_range on an empty list.
  std::vector<std::vector<std::string>> steps = {
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       folder_ + "origin.key", "-out", folder_ + "origin.csr", "-subj", "/CN=" + hostNames.at(0)},
      {"x509", "-req", "-in", folder_ + "origin.csr", "-CA", authority_, "-CAkey", authorityKey,
       "-out", folder_ + "origin.crt", "-days", "2", "-extfile", folder_ + "origin.ext"}};
  if (issuer.certificateFile.empty()) {
    // The self-signed authority step goes first so the signing step finds its certificate and key.
    steps.insert(steps.begin(),
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", authorityKey, "-out", authority_, "-days", "2", "-subj",
                  "/CN=Origin Test Authority"});
  }
  for (const std::vector<std::string>& args : steps) {
    ProgramResult made = RunProgram(kOpenssl, args);
    if (made.exitCode != 0) {
      error_ = "openssl " + args[0] + ": " + made.errors;
      return;
    }
  }
  // Example: "::1" and 8443 give "[::1]:8443".
  const std::string accept =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
      std::to_string(port);
  std::vector<std::string> args = {kOpenssl, "s_server", "-accept", accept, "-cert",
                                   folder_ + "origin.crt", "-key", folder_ + "origin.key", "-www"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard output goes to server.log, and standard error is duplicated onto it.
  posix_spawn_file_actions_addopen(&files, 1, (folder_ + "server.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  const int spawned = posix_spawn(&server_, kOpenssl, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    error_ = "openssl s_server did not start";
    return;
  }
  // A server that never listens still has server_ set, so the destructor kills it.
  if (!WaitUntil([&] { return Listening(address, port); }))
    error_ = "openssl s_server never listened";
}

std::string TlsOrigin::Log() const {
  return ReadFile(folder_ + "server.log");
}

TlsOrigin::~TlsOrigin() {
  if (server_ <= 0) return;
  kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
}

}  // namespace platform::testing
