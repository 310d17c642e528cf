#include "platform/testing/HttpFileServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform::testing {

struct HttpFileServer::State {
  void Serve(const httplib::Request& request, httplib::Response& response) {
    // Held while the maps are read; the kSilent wait releases it while blocked.
    std::unique_lock lock(mutex);
    requests.push_back({request.path, request.get_header_value("User-Agent")});
    const std::string name = request.path.substr(1);
    // A generated file is served even when a file or fault of the same name is also set.
    if (const auto generated = generatedFiles.find(name); generated != generatedFiles.end()) {
      ServeGenerated(generated->second, response);
      return;
    }
    const auto fault = faults.find(name);
    const auto file = files.find(name);
    // A kNotFound fault hides a file that exists.
    if (file == files.end() || (fault != faults.end() && fault->second == Fault::kNotFound)) {
      response.status = 404;
      response.set_content("<html><body>Not Found</body></html>", "text/html");
      return;
    }
    // Copied so that the providers own the body once the lock is gone.
    const std::string body = file->second;
    if (fault != faults.end() && fault->second == Fault::kSilent) {
      released.wait(lock, [this] { return stopping; });
      return;
    }
    if (fault != faults.end() && fault->second == Fault::kCutShort) {
      // Declares the full length but writes only the first half at offset 0, and the next call
      // returns false. A 10-byte body is declared as 10 bytes and ends after 5.
      response.set_content_provider(
          body.size(), "application/octet-stream",
          [half = body.substr(0, body.size() / 2)](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write(half.data(), half.size());
            return offset == 0;
          });
      return;
    }
    if (fault != faults.end() && fault->second == Fault::kTrickle) {
      response.set_content_provider(
          body.size(), "application/octet-stream",
          [this, body](size_t offset, size_t, httplib::DataSink& sink) {
            std::unique_lock wait(mutex);
            // Each call waits up to a second for stopping. When stopping comes, the response is
            // abandoned; otherwise one byte at the current offset goes out.
            if (released.wait_for(wait, std::chrono::seconds(1), [this] { return stopping; })) {
              return false;
            }
            wait.unlock();
            return sink.write(body.data() + offset, 1);
          });
      return;
    }
    response.set_content(body, "application/octet-stream");
  }

  struct Generated {
    uint64_t length = 0;
    bool declared = false;
  };

  void ServeGenerated(const Generated& file, httplib::Response& response) {
    const auto piece = [this, length = file.length](size_t offset, httplib::DataSink& sink) {
      // One shared 64 KiB block of 'x' is written over and over, so no body is held.
      static const std::string bytes(1 << 16, 'x');
      if (offset >= length) return false;
      // For example, a length of 100000 goes out as 65536 bytes, then 34464.
      const size_t count = static_cast<size_t>(std::min<uint64_t>(bytes.size(), length - offset));
      if (!sink.write(bytes.data(), count)) return false;
      // Counts only the bytes the sink accepted.
      generatedSent += count;
      return true;
    };
    if (file.declared) {
      response.set_content_provider(
          file.length, "application/octet-stream",
          [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    } else {
      response.set_chunked_content_provider(
          "application/octet-stream",
          [piece, length = file.length](size_t offset, httplib::DataSink& sink) {
            // A chunked stream needs an explicit end, which sink.done() sends.
            if (offset >= length) {
              sink.done();
              return true;
            }
            return piece(offset, sink);
          });
    }
  }

  httplib::Server server;
  int port = 0;
  std::atomic<bool> listened{false};  // set by the thread once the accept loop has ended
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable released;
  bool stopping = false;                            // guarded by mutex
  std::map<std::string, std::string> files;         // guarded by mutex
  std::map<std::string, Fault> faults;              // guarded by mutex
  std::vector<Request> requests;                    // guarded by mutex
  std::map<std::string, Generated> generatedFiles;  // guarded by mutex
  std::atomic<uint64_t> generatedSent{0};
};

HttpFileServer::HttpFileServer() : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.server.Get(R"(/(.*))",
                   [&state](const httplib::Request& request, httplib::Response& response) {
                     state.Serve(request, response);
                   });
  // httplib chooses a free port itself and returns a negative value on failure.
  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port < 0) throw std::runtime_error("HttpFileServer: no port on 127.0.0.1");
  state.thread = std::thread([&state] {
    state.server.listen_after_bind();
    state.listened = true;
  });
  // A stop before the accept loop runs would be lost, and the loop would never end. A loop that
  // ended at once was running only for a moment the wait could miss.
  while (!state.server.is_running() && !state.listened) std::this_thread::yield();
  if (state.listened) {
    state.thread.join();
    throw std::runtime_error("HttpFileServer: the server on 127.0.0.1 ended at its start");
  }
}

HttpFileServer::~HttpFileServer() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that a waiter between its check and its wait cannot miss the
    // notification.
    state_->stopping = true;
  }
  state_->released.notify_all();
  // Silent and trickling handlers are released before the accept loop is stopped.
  state_->server.stop();
  state_->thread.join();
}

std::string HttpFileServer::Host() const {
  return "127.0.0.1:" + std::to_string(state_->port);
}

void HttpFileServer::Put(const std::string& name, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->files[name] = std::move(body);
  // Putting a file clears its fault, while Fail leaves the file as it is.
  state_->faults.erase(name);
}

void HttpFileServer::Fail(const std::string& name, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[name] = fault;
}

void HttpFileServer::PutGenerated(const std::string& name, uint64_t length, bool declared) {
  std::lock_guard lock(state_->mutex);
  // Replaces any earlier length and mode for the name.
  state_->generatedFiles[name] = {length, declared};
}

uint64_t HttpFileServer::GeneratedBytesSent() const {
  return state_->generatedSent;
}

std::vector<HttpFileServer::Request> HttpFileServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> HttpFileServer::Paths() const {
  std::vector<std::string> paths;
  // Built from the copy Requests takes under the lock.
  for (const Request& request : Requests()) paths.push_back(request.path);
  return paths;
}

void HttpFileServer::ClearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace platform::testing
