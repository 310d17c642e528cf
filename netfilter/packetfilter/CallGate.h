// Admits calls into a library while it is up, and lets its shutdown wait for the calls that
// are still inside. Passes nest: a call made from inside a call takes a pass of its own.
// Close must not be called by a thread that holds a pass.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace netfilter {

class CallGate {
 public:
  class Pass {
   public:
    Pass() = default;
    explicit Pass(CallGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    CallGate* gate_ = nullptr;
  };

  // An empty pass while the gate is closed.
  Pass Enter();
  void Open();
  // Refuses new passes and waits until every pass handed out has been given back.
  void Close();

 private:
  void Leave();

  std::mutex mutex_;
  std::condition_variable drained_;
  bool open_ = false;       // guarded by mutex_
  std::size_t inside_ = 0;  // guarded by mutex_
};

}  // namespace netfilter
