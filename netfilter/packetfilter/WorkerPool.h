// A driver's own threads for its event handlers. Work is posted to lanes: the tasks of one lane
// run one at a time and in order on that lane's thread; different lanes run at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace netfilter {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  explicit WorkerPool(std::size_t lanes);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t lanes() const { return lanes_.size(); }

  // Starts one thread per lane; each runs onStart first and onEnd last.
  void Start(Task onStart, Task onEnd);
  // Runs every task posted so far, then ends the threads. Not from a pool thread.
  void Stop();
  // False when the pool is not running.
  bool Post(std::size_t lane, Task task);
  // Returns once no task is queued or running.
  void WaitIdle();

  // True on any pool's thread.
  static bool OnPoolThread();

 private:
  struct Lane {
    std::deque<Task> tasks;
    std::thread thread;
  };

  void Run(std::size_t lane);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<Lane> lanes_;  // tasks guarded by mutex_; threads touched by Start and Stop only
  bool running_ = false;     // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::size_t pending_ = 0;  // queued or running tasks; guarded by mutex_
  Task onStart_, onEnd_;     // set by Start before the threads begin
};

}  // namespace netfilter
