/*
 * Counts the passes handed out under one mutex; each pass gives itself back from its destructor,
 * and the last one back wakes a waiting Close.
 */
#include "netfilter/packetfilter/CallGate.h"

namespace netfilter {

CallGate::Pass::~Pass() {
  if (gate_) gate_->Leave();
}

CallGate::Pass CallGate::Enter() {
  std::lock_guard lock(mutex_);
  if (!open_) return Pass();
  ++inside_;
  return Pass(this);
}

void CallGate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void CallGate::Close() {
  std::unique_lock lock(mutex_);
  open_ = false;
  // The gate is shut before waiting, so the count can only fall until it reaches zero.
  drained_.wait(lock, [this] { return inside_ == 0; });
}

void CallGate::Leave() {
  std::lock_guard lock(mutex_);
  if (--inside_ == 0) drained_.notify_all();
}

}  // namespace netfilter
