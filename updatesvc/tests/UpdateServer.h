// The update server of the tests: an HTTP server on 127.0.0.1 inside the test's network
// namespace that serves files by name, records the requests, and misbehaves on request the
// ways a real server or network does.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::updatesvc::testing {

class UpdateServer {
 public:
  enum class Fault {
    kNone,
    kNotFound,  // 404
    kSilent,    // never answers (until the server stops)
    kCutShort,  // announces the whole length, sends half and closes
  };

  struct Request {
    std::string path;
    std::string userAgent;
  };

  UpdateServer() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      Serve(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the loop would never end.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~UpdateServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  // "127.0.0.1:port", as `UDS` and `UDSD` name it.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  void Put(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(body);
    faults_.erase(name);
  }
  void Fail(const std::string& name, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[name] = fault;
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const Request& request : Requests()) paths.push_back(request.path);
    return paths;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void Serve(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    requests_.push_back({request.path, request.get_header_value("User-Agent")});
    const std::string name = request.path.substr(1);
    const auto fault = faults_.find(name);
    const auto file = files_.find(name);
    if (file == files_.end() || (fault != faults_.end() && fault->second == Fault::kNotFound)) {
      response.status = 404;
      response.set_content("<html><body>Not Found</body></html>", "text/html");
      return;
    }
    const std::string body = file->second;
    if (fault != faults_.end() && fault->second == Fault::kSilent) {
      released_.wait(lock, [this] { return stopping_; });
      return;
    }
    if (fault != faults_.end() && fault->second == Fault::kCutShort) {
      response.set_content_provider(
          body.size(), "application/octet-stream",
          [half = body.substr(0, body.size() / 2)](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write(half.data(), half.size());
            return offset == 0;
          });
      return;
    }
    response.set_content(body, "application/octet-stream");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;                     // guarded by mutex_
  std::map<std::string, std::string> files_;  // guarded by mutex_
  std::map<std::string, Fault> faults_;       // guarded by mutex_
  std::vector<Request> requests_;             // guarded by mutex_
};

}  // namespace morvane::updatesvc::testing
