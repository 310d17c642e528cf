// A set of texts compared with letters A to Z folded, each carrying a small number: the hashed
// filter lists (addresses; domains with the domain endings, both reversed, so that one pass over
// a reversed host finds either). An entry is found as the whole text looked up, or as one of its
// beginnings. A text is held as a 64-bit fingerprint of its folded bytes, seeded per process, in
// buckets of one cache line that also hold the numbers when they all fit in a byte, so that a
// hit costs one line. Tables that report their entries' texts keep the texts cold and read them
// only on a hit; the others answer by the fingerprint alone. Built once, then read by any number
// of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FoldedText.h"

namespace morvane {

class FoldedTextTable {
 public:
  // How an entry is found: as the whole text looked up, or as a beginning of it.
  enum class Match : uint8_t { kWhole, kBeginning };

  struct Entry {
    std::string_view text;  // as added, letters unfolded; empty in a table that keeps no texts
    uint32_t value = 0;
    Match match = Match::kWhole;
  };

  // The fingerprint of a text, given a byte at a time so that every beginning of a text is
  // fingerprinted in one pass. A text held whole and the same text held as a beginning have
  // different ones. Never 0.
  class Fingerprint {
   public:
    Fingerprint();
    void Add(char c) { Step(static_cast<unsigned char>(platform::FoldCase(c))); }
    uint64_t Value(Match match) const;

   private:
    void Step(uint32_t unit) { state_ = (state_ ^ unit) * 0x100000001b3ULL; }

    uint64_t state_;
  };
  static uint64_t FingerprintOf(std::string_view text, Match match);

  class Builder;  // defined below

  FoldedTextTable() = default;
  FoldedTextTable(FoldedTextTable&&) = default;
  FoldedTextTable& operator=(FoldedTextTable&&) = default;

  // The entry held whole for text.
  std::optional<Entry> Find(std::string_view text) const;
  // The shortest beginning of text (one character or more) held as a beginning. One that ends
  // with '.' is looked for only where text has a '.', the others only at the lengths some held
  // beginning has.
  std::optional<Entry> FindShortestPrefix(std::string_view text) const {
    return PrefixSearch(*this, text, false).Shortest();
  }
  // Find, else FindShortestPrefix, with every bucket either may need fetched at once.
  std::optional<Entry> FindWholeOrShortestPrefix(std::string_view text) const {
    return PrefixSearch(*this, text, true).Shortest();
  }

  // The entries held, in the order added, when the table keeps its texts; for diagnostics, not
  // for look-ups. Throws std::logic_error when it keeps none.
  std::vector<Entry> Entries() const;

  size_t size() const { return size_; }
  // Memory held: buckets, numbers, and the texts where kept.
  size_t ByteSize() const;

 private:
  class PrefixSearch {
   public:
    PrefixSearch(const FoldedTextTable& table, std::string_view text, bool wholeFirst);
    std::optional<Entry> Shortest();

   private:
    static constexpr size_t kBatch = 16;
    struct Candidate {
      size_t length;
      uint64_t fingerprint;
      bool atDot;  // else only a beginning that does not end with '.' can be there
    };
    void NextBatch();

    const FoldedTextTable& table_;
    const std::string_view text_;
    uint64_t whole_ = 0;       // the whole text's fingerprint while it is still to be looked at
    Fingerprint fingerprint_;  // of text_ up to length_
    size_t length_ = 0;
    size_t bare_ = 0;  // the first of the table's bare lengths not below length_
    bool more_;        // beginnings are left to look at
    Candidate batch_[kBatch];
    size_t count_ = 0;
  };

  static constexpr size_t kBucketSlots = 7;
  static constexpr uint32_t kNoText = UINT32_MAX;

  struct alignas(64) Bucket {
    uint64_t fingerprints[kBucketSlots];  // 0 for a free slot
    uint8_t values[kBucketSlots];         // unless the table holds wide values
  };
  static_assert(sizeof(Bucket) == 64);

  struct Free {
    void operator()(void* memory) const;
  };
  template <class T>
  using Array = std::unique_ptr<T[], Free>;
  template <class T>
  static Array<T> Allocate(size_t count);

  // Three slots in five taken at most: a look-up for a text not held then reads 1.2 buckets on
  // average, at three in four it would read 1.9, the second one a miss of its own.
  static size_t BucketsFor(size_t entries) { return entries * 5 / 3 / kBucketSlots + 1; }
  size_t Home(uint64_t fingerprint) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(fingerprint) * bucketCount_) >> 64);
  }
  // Starts fetching the bucket where a text of this fingerprint lies.
  void Prefetch(uint64_t fingerprint) const {
    const size_t bucket = Home(fingerprint);
    __builtin_prefetch(&buckets_[bucket]);
    if (wideValues_) __builtin_prefetch(&wideValues_[bucket * kBucketSlots]);
  }
  // The slot that holds the fingerprint (bucket * kBucketSlots + place), or SIZE_MAX.
  size_t SlotOf(uint64_t fingerprint) const;
  std::optional<Entry> FindFingerprint(uint64_t fingerprint, std::string_view text,
                                       Match match) const;
  uint32_t ValueAt(size_t slot) const {
    return wideValues_ ? wideValues_[slot]
                       : buckets_[slot / kBucketSlots].values[slot % kBucketSlots];
  }
  std::string_view TextAt(uint32_t entry) const;

  // A filter of the beginnings that do not end with '.', small enough to stay in cache: most of
  // the lengths FindShortestPrefix looks at hold none, and it answers those without a miss.
  void SizeBareFilter(size_t bare);
  void FilterBare(uint64_t fingerprint) {
    bareFilter_[FilterWord(fingerprint)] |= FilterBits(fingerprint);
  }
  size_t FilterWord(uint64_t fingerprint) const {
    return static_cast<size_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(fingerprint)) * bareFilterWords_) >> 32);
  }
  static uint64_t FilterBits(uint64_t fingerprint) {
    return (uint64_t{1} << ((fingerprint >> 32) & 63)) |
           (uint64_t{1} << ((fingerprint >> 38) & 63));
  }
  bool MayHoldBare(uint64_t fingerprint) const {
    const uint64_t bits = FilterBits(fingerprint);
    return (bareFilter_[FilterWord(fingerprint)] & bits) == bits;
  }

  Array<Bucket> buckets_;
  Array<uint32_t> wideValues_;  // per slot, only when some number does not fit in a byte
  Array<uint32_t> entries_;     // per slot, the entry number of its text; only with texts kept
  Array<uint64_t> bareFilter_;
  size_t bareFilterWords_ = 0;
  size_t bucketCount_ = 0;
  size_t size_ = 0;
  std::string texts_;
  std::vector<uint32_t> textEnds_;
  std::vector<bool> beginnings_;       // per entry with texts kept: found as a beginning
  std::vector<uint32_t> bareLengths_;  // of the bare beginnings, ascending, each once
  bool anyDotEnded_ = false;           // some beginning ends with '.'
};

class FoldedTextTable::Builder {
 public:
  // What a table will hold, counted in a pass before the one that fills it.
  struct Size {
    size_t entries = 0;
    size_t bare = 0;       // of them, beginnings that do not end with '.'
    size_t textBytes = 0;  // their texts' length
    void Count(std::string_view text, Match match);
    Size& operator+=(const Size& other);
  };

  // A table that reports its entries' texts keeps them.
  explicit Builder(bool keepTexts = false) : keepTexts_(keepTexts) {}
  // Builds the table at its final size now, so that each entry goes straight into it instead
  // of waiting in a list beside it; entries beyond `size` make it grow.
  void Reserve(const Size& size);
  // Of texts that are equal once folded and found alike, the one added first is the one found.
  void Add(std::string_view text, uint32_t value, Match match = Match::kWhole);
  FoldedTextTable Build() &&;

 private:
  // Buckets for `entries` texts, the ones held so far moved in.
  void SizeFor(size_t entries);
  // Moves the numbers out of the buckets into a wide array, for a number that needs more than a
  // byte.
  void Widen();
  void Insert(uint64_t fingerprint, uint32_t value, uint32_t entry);
  void InsertPending();

  bool keepTexts_;
  FoldedTextTable table_;
  std::vector<uint64_t> bare_;     // of bare beginnings while no filter is sized for them
  std::vector<bool> bareLengths_;  // lengths of the beginnings that do not end with '.'
  struct Pending {
    uint64_t fingerprint;
    uint32_t value;
    uint32_t entry;
  };
  static constexpr size_t kPending = 16;
  Pending pending_[kPending];
  size_t pendingCount_ = 0;
};

}  // namespace morvane
