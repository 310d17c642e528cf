// An HTTP server of the tests on 127.0.0.1 inside the test's network namespace: serves files
// by name, records the requests, and misbehaves on request the ways a real server or network
// does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

class HttpFileServer {
 public:
  enum class Fault {
    kNone,
    kNotFound,  // 404
    kSilent,    // never answers (until the server stops)
    kCutShort,  // announces the whole length, sends half and closes
    kTrickle,   // announces the whole length, sends one byte a second (until the server stops)
  };

  struct Request {
    std::string path;
    std::string userAgent;
  };

  HttpFileServer();
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  // "127.0.0.1:port".
  std::string Host() const;

  // Serves the body at "/" + name; a fault set for the name goes.
  void Put(const std::string& name, std::string body);
  // Serves `length` bytes at "/" + name without holding them, its length declared or (false)
  // sent in chunks.
  void PutGenerated(const std::string& name, uint64_t length, bool declared);
  // The bytes of generated bodies handed to the connections so far.
  uint64_t GeneratedBytesSent() const;
  void Fail(const std::string& name, Fault fault);
  std::vector<Request> Requests() const;
  std::vector<std::string> Paths() const;
  void ClearRequests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::testing
