#include "filtersvc/lists/ReadMostly.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace morvane {
namespace {

// One per reading thread, on a cache line of its own so that readers never share a written
// line. `epoch` is written by its thread only: 0 outside a section, else the epoch the
// section began in. `claimed` is set by the thread that takes the slot and cleared when it
// ends.
struct alignas(64) ReaderSlot {
  std::atomic<uint64_t> epoch{0};
  std::atomic<bool> claimed{false};
};

struct SlotBlock {
  static constexpr int kSlots = 64;
  ReaderSlot slots[kSlots];
  std::atomic<SlotBlock*> next{nullptr};  // appended under growMutex, never removed
};

class ReaderRegistry {
 public:
  ReaderSlot* Claim() {
    for (SlotBlock* block = &first_;;) {
      for (ReaderSlot& slot : block->slots) {
        bool expected = false;
        if (!slot.claimed.load(std::memory_order_relaxed) &&
            slot.claimed.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
          return &slot;
        }
      }
      SlotBlock* next = block->next.load(std::memory_order_acquire);
      if (next == nullptr) {
        std::lock_guard lock(growMutex_);
        next = block->next.load(std::memory_order_acquire);
        if (next == nullptr) {
          next = new SlotBlock;
          next->slots[0].claimed.store(true, std::memory_order_relaxed);
          block->next.store(next, std::memory_order_release);
          return &next->slots[0];
        }
      }
      block = next;
    }
  }

  static void Release(ReaderSlot* slot) {
    slot->epoch.store(0, std::memory_order_release);
    slot->claimed.store(false, std::memory_order_release);
  }

  uint64_t CurrentEpoch() const { return epoch_.load(std::memory_order_acquire); }

  void WaitForEarlierReaders() {
    // Every access here and in the sections is sequentially consistent on purpose: a reader
    // that stored its epoch after this scan looked at its slot is ordered after the writer's
    // swap, so it reads the new value.
    const uint64_t target = epoch_.fetch_add(1, std::memory_order_seq_cst) + 1;
    for (SlotBlock* block = &first_; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
      for (ReaderSlot& slot : block->slots) {
        for (int round = 0;; ++round) {
          uint64_t epoch = slot.epoch.load(std::memory_order_seq_cst);
          if (epoch == 0 || epoch >= target) break;
          if (round < 64) {
            std::this_thread::yield();
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }
      }
    }
  }

 private:
  SlotBlock first_;
  std::mutex growMutex_;
  std::atomic<uint64_t> epoch_{1};
};

// Never destroyed: threads that end during the program's exit still give their slots back.
ReaderRegistry& Registry() {
  static ReaderRegistry* registry = new ReaderRegistry;
  return *registry;
}

struct ThreadReader {
  ReaderSlot* slot = nullptr;
  int depth = 0;
  ~ThreadReader() {
    if (slot != nullptr) ReaderRegistry::Release(slot);
  }
};

thread_local ThreadReader threadReader;

}  // namespace

bool InReadSection() {
  return threadReader.depth > 0;
}

ReadSection::ReadSection() {
  ThreadReader& reader = threadReader;
  if (reader.depth++ > 0) return;
  ReaderRegistry& registry = Registry();
  if (reader.slot == nullptr) reader.slot = registry.Claim();
  reader.slot->epoch.store(registry.CurrentEpoch(), std::memory_order_seq_cst);
}

ReadSection::~ReadSection() {
  ThreadReader& reader = threadReader;
  if (--reader.depth == 0) reader.slot->epoch.store(0, std::memory_order_release);
}

void WaitForEarlierReaders() {
  Registry().WaitForEarlierReaders();
}

}  // namespace morvane
