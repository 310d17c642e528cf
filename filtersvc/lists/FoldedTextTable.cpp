/*
 * Files texts as seeded 64-bit fingerprints of their folded bytes in an open-addressed table of
 * cache-line buckets, probed from a home bucket onward until a hit or a bucket with a free slot.
 * Builder queues additions so bucket fetches overlap, refiles every slot into a larger table as
 * the load passes three in five, moves the numbers to a wide array once one exceeds a byte, and at
 * Build trims the buckets and fills the filter of bare beginnings. Find fingerprints the whole
 * text; PrefixSearch fingerprints each beginning in one pass, keeps lengths where a held beginning
 * can end, screens bare ones through the filter, then reads buckets.
 */
#include "filtersvc/lists/FoldedTextTable.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>

#include <sys/mman.h>

#include "filtersvc/lists/FilterText.h"

namespace morvane {
namespace {

// List files reach the machine over the network: a seed of this process keeps crafted names
// from piling up in one bucket run, or from being taken for one another. Set at first use, so
// tables built at any time agree.
uint64_t HashSeed() {
  // Computed once per process, on first call, as a function-local static; the first draw goes to
  // the upper 32 bits and the second is XORed in below.
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ 0xcbf29ce484222325ULL;
  }();
  return seed;
}

}  // namespace

FoldedTextTable::Fingerprint::Fingerprint() : state_(HashSeed()) {}

uint64_t FoldedTextTable::Fingerprint::Value(Match match) const {
  // Works on a copy so the state can take more bytes afterwards: PrefixSearch asks for a value at
  // each length of one running fingerprint.
  Fingerprint marked = *this;
  // A unit no byte is: a text held whole is told from the same text held as a beginning.
  if (match == Match::kWhole) marked.Step(0x100);
  // FNV-1a spreads poorly over the upper bits: mix the state over all 64.
  uint64_t h = marked.state_;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  // 0 marks a free slot in a bucket, so a mix of 0 is reported as 1.
  return h == 0 ? 1 : h;
}

uint64_t FoldedTextTable::FingerprintOf(std::string_view text, Match match) {
  Fingerprint fingerprint;
  // Add folds each byte, so texts that differ only in the case of A to Z get one fingerprint.
  for (char c : text) fingerprint.Add(c);
  return fingerprint.Value(match);
}

// ----- Builder

void FoldedTextTable::Builder::Size::Count(std::string_view text, Match match) {
  ++entries;
  // Same test as Add's: an empty beginning counts as bare too.
  if (match == Match::kBeginning && (text.empty() || text.back() != '.')) ++bare;
  textBytes += text.size();
}

FoldedTextTable::Builder::Size& FoldedTextTable::Builder::Size::operator+=(const Size& other) {
  entries += other.entries;
  bare += other.bare;
  textBytes += other.textBytes;
  return *this;
}

void FoldedTextTable::Builder::Reserve(const Size& size) {
  // Rebuilds the buckets whenever the count exceeds the entries already held, even where the
  // current buckets would hold them; a smaller count leaves them.
  if (size.entries > table_.size_) SizeFor(size.entries);
  if (keepTexts_) {
    table_.texts_.reserve(size.textBytes);
    table_.textEnds_.reserve(size.entries);
    table_.beginnings_.reserve(size.entries);
  }
  // Once bare_ holds fingerprints, Build sizes the filter from bare_ alone, so a filter is made
  // here only while bare_ is empty and none exists.
  if (size.bare != 0 && !table_.bareFilter_ && bare_.empty()) table_.SizeBareFilter(size.bare);
}

void FoldedTextTable::Builder::SizeFor(size_t entries) {
  // Pending entries go into the old buckets first, so the refiling loop below carries them over
  // and the queue is empty afterwards.
  InsertPending();
  FoldedTextTable& table = table_;
  const size_t heldBuckets = table.bucketCount_;
  // The old arrays are moved into locals and freed when SizeFor returns, after every slot has been
  // read back.
  const Array<Bucket> buckets = std::move(table.buckets_);
  const Array<uint32_t> wideValues = std::move(table.wideValues_);
  const Array<uint32_t> numbers = std::move(table.entries_);
  // For example 16 entries give 16*5/3/7+1 = 4 buckets, 28 slots.
  table.bucketCount_ = BucketsFor(entries);
  const size_t capacity = table.bucketCount_ * kBucketSlots;
  table.buckets_ = Allocate<Bucket>(table.bucketCount_);
  // All-zero fingerprints mark every slot free.
  std::fill_n(table.buckets_.get(), table.bucketCount_, Bucket{});
  // A widened table stays widened, so numbers above a byte keep their room.
  if (wideValues) table.wideValues_ = Allocate<uint32_t>(capacity);
  if (keepTexts_) table.entries_ = Allocate<uint32_t>(capacity);
  // Insert below counts the refiled entries again.
  table.size_ = 0;
  for (size_t bucket = 0; bucket < heldBuckets; ++bucket) {
    for (size_t place = 0; place < kBucketSlots; ++place) {
      const uint64_t fingerprint = buckets[bucket].fingerprints[place];
      if (fingerprint == 0) continue;
      const size_t slot = bucket * kBucketSlots + place;
      // Each old slot is refiled with its number and entry; the old fingerprints are distinct, so
      // none is dropped as a copy.
      Insert(fingerprint, wideValues ? wideValues[slot] : buckets[bucket].values[place],
             numbers ? numbers[slot] : 0);
    }
  }
}

void FoldedTextTable::Builder::Widen() {
  FoldedTextTable& table = table_;
  // Filled from the byte values before Insert writes the new number, which then goes only to the
  // wide array; the bucket bytes are not read again.
  table.wideValues_ = Allocate<uint32_t>(table.bucketCount_ * kBucketSlots);
  for (size_t bucket = 0; bucket < table.bucketCount_; ++bucket) {
    for (size_t place = 0; place < kBucketSlots; ++place) {
      table.wideValues_[bucket * kBucketSlots + place] = table.buckets_[bucket].values[place];
    }
  }
}

void FoldedTextTable::Builder::Insert(uint64_t fingerprint, uint32_t value, uint32_t entry) {
  FoldedTextTable& table = table_;
  // Home scales the fingerprint into [0, bucketCount_) by the upper 64 bits of a 128-bit product.
  size_t bucket = table.Home(fingerprint);
  size_t place = 0;
  for (;;) {
    const uint64_t* slots = table.buckets_[bucket].fingerprints;
    while (place < kBucketSlots && slots[place] != 0 && slots[place] != fingerprint) ++place;
    // The probe stops at the first free slot or the same fingerprint; it relies on a free slot
    // somewhere, which the sizing in Add and SizeFor leaves.
    if (place < kBucketSlots) break;
    place = 0;
    // Past the last bucket the probe wraps to bucket 0, as SlotOf does.
    bucket = bucket + 1 == table.bucketCount_ ? 0 : bucket + 1;
  }
  Bucket& home = table.buckets_[bucket];
  // The first number stays and size_ does not change; with texts kept, Add has still stored the
  // later copy's text, but no slot points to it.
  if (home.fingerprints[place] == fingerprint) return;  // a later copy of a text already held
  // Widening comes before the write so the new number lands in the wide array.
  if (value > UINT8_MAX && !table.wideValues_) Widen();
  home.fingerprints[place] = fingerprint;
  const size_t slot = bucket * kBucketSlots + place;
  if (table.wideValues_) {
    table.wideValues_[slot] = value;
  } else {
    home.values[place] = static_cast<uint8_t>(value);
  }
  if (keepTexts_) table.entries_[slot] = entry;
  ++table.size_;
}

void FoldedTextTable::Builder::Add(std::string_view text, uint32_t value, Match match) {
  FoldedTextTable& table = table_;
  const uint64_t fingerprint = FingerprintOf(text, match);
  // An empty text counts as bare.
  const bool bare = text.empty() || text.back() != '.';
  // Dot-ended beginnings go into no filter; PrefixSearch tries them at every '.' of the text
  // instead.
  if (match == Match::kBeginning && !bare) {
    table.anyDotEnded_ = true;
  } else if (match == Match::kBeginning) {
    // A filter sized by Reserve takes the fingerprint at once; otherwise it waits in bare_ for
    // Build to size the filter.
    if (table.bareFilter_) {
      table.FilterBare(fingerprint);
    } else {
      bare_.push_back(fingerprint);
    }
    // Marks the length so PrefixSearch looks only where some bare beginning can end; length 0 is
    // marked, but Build skips it.
    if (bareLengths_.size() <= text.size()) bareLengths_.resize(text.size() + 1);
    bareLengths_[text.size()] = true;
  }

  // Queued entries count as held. The first Add meets 0 buckets, BucketsFor(1) = 1, and sizes for
  // 16 entries (4 buckets); later growth doubles the count.
  if (BucketsFor(table.size_ + pendingCount_ + 1) > table.bucketCount_) {
    SizeFor(std::max<size_t>(16, 2 * (table.size_ + pendingCount_)));
  }
  // The index of the text about to be appended; without texts, textEnds_ stays empty and every
  // entry is 0.
  const uint32_t entry = static_cast<uint32_t>(table.textEnds_.size());
  if (keepTexts_) {
    // Text ends are stored as uint32_t, so the total text bytes must stay below UINT32_MAX; this
    // throws before the text is stored.
    if (table.texts_.size() + text.size() >= kNoText) {
      throw std::length_error("Filter list too large");
    }
    table.texts_.append(text);
    table.textEnds_.push_back(static_cast<uint32_t>(table.texts_.size()));
    table.beginnings_.push_back(match == Match::kBeginning);
  }
  // Inserted some entries later, in the order added, so that the misses of a few buckets
  // overlap instead of each stalling the filing.
  table.Prefetch(fingerprint);
  pending_[pendingCount_++] = Pending{fingerprint, value, entry};
  // A full queue of 16 is filed at once; the rest wait for the next fill, SizeFor or Build.
  if (pendingCount_ == kPending) InsertPending();
}

void FoldedTextTable::Builder::InsertPending() {
  for (size_t i = 0; i < pendingCount_; ++i) {
    Insert(pending_[i].fingerprint, pending_[i].value, pending_[i].entry);
  }
  pendingCount_ = 0;
}

FoldedTextTable FoldedTextTable::Builder::Build() && {
  // Files what is still queued before size_ is counted.
  InsertPending();
  // A table grown by doubling while filed without a count is cut to the size a count gives.
  const size_t counted = BucketsFor(table_.size_);
  // With 100 entries, counted is 100*5/3/7+1 = 24 and the limit is 27, so a table doubled to 48
  // buckets is refiled into 24.
  if (table_.bucketCount_ > counted + counted / 8) SizeFor(table_.size_);
  FoldedTextTable table = std::move(table_);
  // An empty result drops any kept texts and filter; its size_ of 0 keeps Find and PrefixSearch
  // away from the absent buckets.
  if (table.size_ == 0) return FoldedTextTable();
  if (!bare_.empty()) {
    // The filter is sized once, for all the queued fingerprints, at about 16 bits each.
    table.SizeBareFilter(bare_.size());
    for (uint64_t fingerprint : bare_) table.FilterBare(fingerprint);
    // Assigning an empty vector frees the queue's memory, which clear would keep.
    bare_ = std::vector<uint64_t>();
  }
  table.texts_.shrink_to_fit();
  table.textEnds_.shrink_to_fit();
  table.beginnings_.shrink_to_fit();
  // Starts at 1, so an empty beginning is never looked for; the lengths come out ascending, as
  // PrefixSearch's walk needs.
  for (uint32_t length = 1; length < bareLengths_.size(); ++length) {
    if (bareLengths_[length]) table.bareLengths_.push_back(length);
  }
  table.bareLengths_.shrink_to_fit();
  return table;
}

// ----- FoldedTextTable

void FoldedTextTable::Free::operator()(void* memory) const {
  // Memory from aligned_alloc is given back with std::free.
  std::free(memory);
}

template <class T>
FoldedTextTable::Array<T> FoldedTextTable::Allocate(size_t count) {
  const size_t bytes = count * sizeof(T);
  // Buckets on cache lines; a large table on huge pages, so that a look-up's random reads do
  // not each walk the page tables as well.
  constexpr size_t kHugePage = size_t{2} << 20;
  // Below 2 MiB, a 64-byte alignment keeps each Bucket on one cache line.
  const size_t alignment = bytes >= kHugePage ? kHugePage : 64;
  // aligned_alloc takes a size that is a multiple of the alignment: 3 MiB rounds to 4 MiB, 320
  // bytes stays 320.
  const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  // Advice only: the table works the same whether or not huge pages are granted.
  if (alignment == kHugePage) madvise(memory, rounded, MADV_HUGEPAGE);
  return Array<T>(static_cast<T*>(memory));
}

size_t FoldedTextTable::SlotOf(uint64_t fingerprint) const {
  for (size_t bucket = Home(fingerprint);;) {
    const uint64_t* slots = buckets_[bucket].fingerprints;
    bool free = false;
    for (size_t i = 0; i < kBucketSlots; ++i) {
      if (slots[i] == fingerprint) return bucket * kBucketSlots + i;
      free |= slots[i] == 0;
    }
    // A bucket with a free slot ends the probe: slots are filled in order and never emptied, so a
    // fingerprint filed past this bucket would have taken that free slot.
    if (free) return SIZE_MAX;
    bucket = bucket + 1 == bucketCount_ ? 0 : bucket + 1;
  }
}

void FoldedTextTable::SizeBareFilter(size_t bare) {
  // 16 bits per text: about one text not held in a hundred passes.
  bareFilterWords_ = bare / 4 + 1;
  bareFilter_ = Allocate<uint64_t>(bareFilterWords_);
  std::fill_n(bareFilter_.get(), bareFilterWords_, uint64_t{0});
}

std::string_view FoldedTextTable::TextAt(uint32_t entry) const {
  // Entry texts lie end to end in texts_; with ends {3, 7}, entry 1 is bytes 3 up to 7.
  const uint32_t begin = entry == 0 ? 0 : textEnds_[entry - 1];
  return std::string_view(texts_).substr(begin, textEnds_[entry] - begin);
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::FindFingerprint(uint64_t fingerprint,
                                                                       std::string_view text,
                                                                       Match match) const {
  const size_t slot = SlotOf(fingerprint);
  if (slot == SIZE_MAX) return std::nullopt;
  // Without texts, the fingerprint alone decides and the entry's text is empty.
  if (!entries_) return Entry{{}, ValueAt(slot), match};
  // A text to report is checked, so a fingerprint alike by chance never reports another text.
  const uint32_t entry = entries_[slot];
  const std::string_view held = TextAt(entry);
  // The kind is checked as well, since a chance collision could pair a whole text with a
  // beginning.
  if (beginnings_[entry] != (match == Match::kBeginning) || !EqualsFolded(held, text)) {
    return std::nullopt;
  }
  return Entry{held, ValueAt(slot), match};
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::Find(std::string_view text) const {
  // An empty or default table has no buckets, so it must not reach SlotOf.
  if (size_ == 0) return std::nullopt;
  return FindFingerprint(FingerprintOf(text, Match::kWhole), text, Match::kWhole);
}

// ----- PrefixSearch

FoldedTextTable::PrefixSearch::PrefixSearch(const FoldedTextTable& table, std::string_view text,
                                            bool wholeFirst)
    : table_(table), text_(text), more_(table.size_ != 0) {
  // The whole text's bucket is fetched while the first batch of beginnings is fingerprinted.
  if (wholeFirst && more_) {
    whole_ = FingerprintOf(text, Match::kWhole);
    table_.Prefetch(whole_);
  }
  NextBatch();
}

void FoldedTextTable::PrefixSearch::NextBatch() {
  // The beginnings of a batch are fingerprinted first and their filter words fetched together,
  // then the buckets of those that pass: the cache misses of each step overlap instead of
  // queueing up one by one.
  count_ = 0;
  const std::vector<uint32_t>& bareLengths = table_.bareLengths_;
  while (more_ && count_ < kBatch) {
    // Every beginning, up to the whole text, has been tried.
    if (length_ == text_.size()) {
      more_ = false;
      break;
    }
    // length_ is now the length of the beginning just fingerprinted.
    fingerprint_.Add(text_[length_++]);
    while (bare_ < bareLengths.size() && bareLengths[bare_] < length_) ++bare_;
    // The beginning ends with '.', and some held beginning does too.
    const bool atDot = table_.anyDotEnded_ && text_[length_ - 1] == '.';
    const bool atBare = bare_ < bareLengths.size() && bareLengths[bare_] == length_;
    if (!atBare && !atDot) {
      // Scanning stops once no bare length lies ahead and no beginning ends with '.'; with bare
      // lengths {3, 5} and none dot-ended, length 6 ends the search.
      more_ = bare_ < bareLengths.size() || table_.anyDotEnded_;
      continue;
    }
    // Value works on a copy, so fingerprint_ goes on to the next byte.
    const uint64_t value = fingerprint_.Value(Match::kBeginning);
    // A candidate at a '.' skips the filter, which holds no dot-ended beginning, even when its
    // length is also a bare one.
    if (!atDot) __builtin_prefetch(&table_.bareFilter_[table_.FilterWord(value)]);
    batch_[count_++] = Candidate{length_, value, atDot};
  }
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    const Candidate& candidate = batch_[i];
    // Candidates the filter rules out are dropped without reading their bucket; the rest keep
    // their ascending order.
    if (!candidate.atDot && !table_.MayHoldBare(candidate.fingerprint)) continue;
    table_.Prefetch(candidate.fingerprint);
    batch_[kept++] = candidate;
  }
  count_ = kept;
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::PrefixSearch::Shortest() {
  // 0 means no whole look-up is pending, as no fingerprint is 0; it is cleared before use, so it
  // runs at most once.
  if (whole_ != 0) {
    const uint64_t whole = std::exchange(whole_, 0);
    if (auto found = table_.FindFingerprint(whole, text_, Match::kWhole)) return found;
  }
  for (;;) {
    // Batches come in ascending length, so the first found is the shortest.
    for (size_t i = 0; i < count_; ++i) {
      const Candidate& candidate = batch_[i];
      if (auto found = table_.FindFingerprint(
              candidate.fingerprint, text_.substr(0, candidate.length), Match::kBeginning)) {
        return found;
      }
    }
    if (!more_) return std::nullopt;
    // A batch can be empty after the filter while beginnings remain, hence the loop.
    NextBatch();
  }
}

std::vector<FoldedTextTable::Entry> FoldedTextTable::Entries() const {
  // An empty table returns no entries even without texts.
  if (size_ != 0 && !entries_) throw std::logic_error("table keeps no texts");
  std::vector<bool> held(textEnds_.size());
  for (size_t slot = 0; slot < bucketCount_ * kBucketSlots; ++slot) {
    if (buckets_[slot / kBucketSlots].fingerprints[slot % kBucketSlots] != 0) {
      // Only entries filed in a slot are marked; a later copy of a held text has its text stored
      // but no slot.
      held[entries_[slot]] = true;
    }
  }
  std::vector<Entry> entries;
  for (uint32_t entry = 0; entry < textEnds_.size(); ++entry) {
    if (!held[entry]) continue;
    const std::string_view text = TextAt(entry);
    const Match match = beginnings_[entry] ? Match::kBeginning : Match::kWhole;
    // Looked up again for the number; every marked entry is found by its own text and kind, so the
    // dereference holds.
    entries.push_back(*FindFingerprint(FingerprintOf(text, match), text, match));
  }
  return entries;
}

size_t FoldedTextTable::ByteSize() const {
  const size_t capacity = bucketCount_ * kBucketSlots;
  // A vector<bool>'s capacity is in bits, hence the division by 8.
  return bucketCount_ * sizeof(Bucket) +
         capacity * ((wideValues_ ? sizeof(uint32_t) : 0) + (entries_ ? sizeof(uint32_t) : 0)) +
         bareFilterWords_ * sizeof(uint64_t) + texts_.capacity() +
         textEnds_.capacity() * sizeof(uint32_t) + beginnings_.capacity() / 8 +
         bareLengths_.capacity() * sizeof(uint32_t);
}

}  // namespace morvane
