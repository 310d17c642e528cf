#include "platform/testing/TlsOrigin.h"

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/WaitUntil.h"

namespace platform::testing {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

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

TlsOrigin::TlsOrigin(const std::string& folder, const std::string& hostName,
                     const std::string& address, std::uint16_t port)
    : folder_(folder) {
  std::ofstream(folder_ + "origin.ext") << "subjectAltName=DNS:" << hostName << "\n";
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", folder_ + "ca.key", "-out", folder_ + "ca.crt", "-days", "2", "-subj",
       "/CN=Origin Test Authority"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       folder_ + "origin.key", "-out", folder_ + "origin.csr", "-subj", "/CN=" + hostName},
      {"x509", "-req", "-in", folder_ + "origin.csr", "-CA", folder_ + "ca.crt", "-CAkey",
       folder_ + "ca.key", "-CAcreateserial", "-out", folder_ + "origin.crt", "-days", "2",
       "-extfile", folder_ + "origin.ext"}};
  for (const std::vector<std::string>& args : steps) {
    ProgramResult made = RunProgram(kOpenssl, args);
    if (made.exitCode != 0) {
      error_ = "openssl " + args[0] + ": " + made.errors;
      return;
    }
  }
  const std::string accept =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
      std::to_string(port);
  std::vector<std::string> args = {kOpenssl,  "s_server",
                                   "-accept", accept,
                                   "-cert",   folder_ + "origin.crt",
                                   "-key",    folder_ + "origin.key",
                                   "-www",    "-quiet"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&server_, kOpenssl, nullptr, nullptr, argv.data(), environ) != 0) {
    error_ = "openssl s_server did not start";
    return;
  }
  if (!WaitUntil([&] { return Listening(address, port); }))
    error_ = "openssl s_server never listened";
}

TlsOrigin::~TlsOrigin() {
  if (server_ <= 0) return;
  kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
}

}  // namespace platform::testing
