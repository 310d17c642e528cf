// A value that many threads read and one writer at a time replaces whole, as the filter lists
// are. Readers take no lock and write no memory another thread writes: a reader marks its own
// slot with the epoch it started in, and a writer frees a replaced value only once every read
// that began before the swap has ended (epoch-based reclamation).
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>

namespace morvane {

// The calling thread reads for the lifetime of the section; values got from a ReadMostly in
// it stay valid until it ends. Sections nest. A section must not wait for a writer: the
// writer would wait for it in turn.
class ReadSection {
 public:
  ReadSection();
  ~ReadSection();
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;
};

// Whether the calling thread is inside a read section.
bool InReadSection();

// Returns once every read section that had begun before the call has ended. Not from inside a
// read section, which it would wait for in vain.
void WaitForEarlierReaders();

template <class T>
class ReadMostly {
 public:
  explicit ReadMostly(std::unique_ptr<const T> initial) : current_(initial.release()) {}
  ~ReadMostly() {
    WaitForEarlierReaders();
    delete current_.load(std::memory_order_relaxed);
  }
  ReadMostly(const ReadMostly&) = delete;
  ReadMostly& operator=(const ReadMostly&) = delete;

  // Only inside a ReadSection of the calling thread; never null.
  const T& Get() const { return *current_.load(std::memory_order_seq_cst); }

  // Swaps the value in and frees the old one once no reader can still hold it. Throws
  // std::logic_error, changing nothing, when called from inside a read section.
  void Replace(std::unique_ptr<const T> next) {
    if (InReadSection()) throw std::logic_error("value replaced from inside a read section");
    std::unique_ptr<const T> old(current_.exchange(next.release(), std::memory_order_seq_cst));
    WaitForEarlierReaders();
  }

 private:
  std::atomic<const T*> current_;
};

}  // namespace morvane
