/*
 * Runs posted tasks on one thread per lane, and all state is guarded by mutex_. Post queues a task
 * on a lane and counts it in pending_. Each Run loop pops its lane's tasks in order, runs each one
 * unlocked, then decrements pending_ and wakes WaitIdle when it reaches zero. Stop sets stopping_,
 * and each Run drains its queue before it exits.
 */
#include "netfilter/packetfilter/WorkerPool.h"

#include "platform/IgnoredError.h"

namespace netfilter {
namespace {

thread_local bool onPoolThread = false;

void RunGuarded(const WorkerPool::Task& task) {
  // Skips empty tasks, such as an onStart or onEnd left unset.
  if (!task) return;
  try {
    task();
  } catch (...) {
    // A failing task must not take the thread, and with it the lane, down.
    platform::NoteIgnoredError("a worker pool task");
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t lanes) : lanes_(lanes == 0 ? 1 : lanes) {}

WorkerPool::~WorkerPool() {
  Stop();
}

bool WorkerPool::OnPoolThread() {
  return onPoolThread;
}

void WorkerPool::Start(Task onStart, Task onEnd) {
  std::lock_guard lock(mutex_);
  if (running_) return;
  onStart_ = std::move(onStart);
  onEnd_ = std::move(onEnd);
  running_ = true;
  stopping_ = false;
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
    lanes_[lane].thread = std::thread([this, lane] { Run(lane); });
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (Lane& lane : lanes_) {
    if (lane.thread.joinable()) lane.thread.join();
  }
  // running_ stays true until every thread has joined, so a Start called meanwhile cannot create
  // threads over lanes that are still being joined.
  std::lock_guard lock(mutex_);
  running_ = false;
}

bool WorkerPool::Post(std::size_t lane, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return false;
    lanes_[lane % lanes_.size()].tasks.push_back(std::move(task));
    ++pending_;
  }
  // All lane threads wait on the one wake_ variable, so notify_one might wake a thread of another
  // lane and leave this lane's thread asleep.
  wake_.notify_all();
  return true;
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerPool::Run(std::size_t lane) {
  onPoolThread = true;
  RunGuarded(onStart_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !lanes_[lane].tasks.empty(); });
    if (lanes_[lane].tasks.empty()) break;  // stopping, and nothing left
    Task task = std::move(lanes_[lane].tasks.front());
    lanes_[lane].tasks.pop_front();
    lock.unlock();
    RunGuarded(task);
    lock.lock();
    if (--pending_ == 0) idle_.notify_all();
  }
  lock.unlock();
  RunGuarded(onEnd_);
}

}  // namespace netfilter
