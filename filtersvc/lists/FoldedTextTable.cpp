#include "filtersvc/lists/FoldedTextTable.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>

#include "filtersvc/lists/FilterText.h"

namespace morvane {
namespace {

// List files reach the machine over the network: a seed of this process keeps crafted names
// from piling up in one bucket run, or from being taken for one another. Set at first use, so
// tables built at any time agree.
uint64_t HashSeed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ 0xcbf29ce484222325ULL;
  }();
  return seed;
}

}  // namespace

FoldedTextTable::Fingerprint::Fingerprint() : state_(HashSeed()) {}

uint64_t FoldedTextTable::Fingerprint::Value() const {
  // FNV-1a spreads poorly over the upper bits: mix the state over all 64.
  uint64_t h = state_;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h == 0 ? 1 : h;
}

uint64_t FoldedTextTable::FingerprintOf(std::string_view text) {
  Fingerprint fingerprint;
  for (char c : text) fingerprint.Add(c);
  return fingerprint.Value();
}

// ----- Builder

void FoldedTextTable::Builder::Add(std::string_view text, uint32_t value) {
  fingerprints_.push_back(FingerprintOf(text));
  values_.push_back(value);
  if (keepTexts_) {
    if (texts_.size() + text.size() >= kNoText) throw std::length_error("Filter list too large");
    texts_.append(text);
    textEnds_.push_back(static_cast<uint32_t>(texts_.size()));
  }
  const bool bare = text.empty() || text.back() != '.';
  bare_.push_back(bare);
  if (!bare) {
    anyDotEnded_ = true;
  } else {
    if (bareLengths_.size() <= text.size()) bareLengths_.resize(text.size() + 1);
    bareLengths_[text.size()] = true;
  }
}

FoldedTextTable FoldedTextTable::Builder::Build() && {
  FoldedTextTable table;
  const size_t added = fingerprints_.size();
  if (added == 0) return table;

  // Three slots in four taken at most: a look-up for a text not held reads about two buckets
  // on average, at 7 in 8 it would read several.
  table.bucketCount_ = (added + added / 3) / kBucketSlots + 1;
  const size_t capacity = table.bucketCount_ * kBucketSlots;
  table.buckets_ = Allocate<Bucket>(table.bucketCount_);
  std::fill_n(table.buckets_.get(), table.bucketCount_, Bucket{});
  const bool wide =
      std::any_of(values_.begin(), values_.end(), [](uint32_t value) { return value > UINT8_MAX; });
  if (wide) table.wideValues_ = Allocate<uint32_t>(capacity);
  if (keepTexts_) table.entries_ = Allocate<uint32_t>(capacity);

  for (size_t entry = 0; entry < added; ++entry) {
    const uint64_t fingerprint = fingerprints_[entry];
    size_t bucket = table.Home(fingerprint);
    size_t place = 0;
    for (;;) {
      uint64_t* slots = table.buckets_[bucket].fingerprints;
      while (place < kBucketSlots && slots[place] != 0 && slots[place] != fingerprint) ++place;
      if (place < kBucketSlots) break;
      place = 0;
      bucket = bucket + 1 == table.bucketCount_ ? 0 : bucket + 1;
    }
    Bucket& home = table.buckets_[bucket];
    if (home.fingerprints[place] == fingerprint) continue;  // a later copy of a text already held
    home.fingerprints[place] = fingerprint;
    const size_t slot = bucket * kBucketSlots + place;
    if (wide) {
      table.wideValues_[slot] = values_[entry];
    } else {
      home.values[place] = static_cast<uint8_t>(values_[entry]);
    }
    if (keepTexts_) table.entries_[slot] = static_cast<uint32_t>(entry);
    ++table.size_;
  }
  table.FilterBare(fingerprints_, bare_);
  fingerprints_ = {};
  values_ = {};
  bare_ = {};
  table.texts_ = std::move(texts_);
  table.texts_.shrink_to_fit();
  table.textEnds_ = std::move(textEnds_);
  table.textEnds_.shrink_to_fit();
  for (uint32_t length = 1; length < bareLengths_.size(); ++length) {
    if (bareLengths_[length]) table.bareLengths_.push_back(length);
  }
  table.bareLengths_.shrink_to_fit();
  table.anyDotEnded_ = anyDotEnded_;
  return table;
}

// ----- FoldedTextTable

void FoldedTextTable::Free::operator()(void* memory) const {
  std::free(memory);
}

template <class T>
FoldedTextTable::Array<T> FoldedTextTable::Allocate(size_t count) {
  const size_t bytes = count * sizeof(T);
  // Buckets on cache lines.
  void* memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (memory == nullptr) throw std::bad_alloc();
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
    if (free) return SIZE_MAX;
    bucket = bucket + 1 == bucketCount_ ? 0 : bucket + 1;
  }
}

void FoldedTextTable::FilterBare(const std::vector<uint64_t>& fingerprints,
                                 const std::vector<bool>& bare) {
  const size_t count = static_cast<size_t>(std::count(bare.begin(), bare.end(), true));
  if (count == 0) return;
  // 16 bits per text: about one text not held in a hundred passes.
  bareFilterWords_ = count / 4 + 1;
  bareFilter_ = Allocate<uint64_t>(bareFilterWords_);
  std::fill_n(bareFilter_.get(), bareFilterWords_, uint64_t{0});
  for (size_t entry = 0; entry < fingerprints.size(); ++entry) {
    if (bare[entry])
      bareFilter_[FilterWord(fingerprints[entry])] |= FilterBits(fingerprints[entry]);
  }
}

std::string_view FoldedTextTable::TextAt(uint32_t entry) const {
  const uint32_t begin = entry == 0 ? 0 : textEnds_[entry - 1];
  return std::string_view(texts_).substr(begin, textEnds_[entry] - begin);
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::FindFingerprint(
    uint64_t fingerprint, std::string_view text) const {
  if (size_ == 0) return std::nullopt;
  const size_t slot = SlotOf(fingerprint);
  if (slot == SIZE_MAX) return std::nullopt;
  if (!entries_) return Entry{{}, ValueAt(slot)};
  // A text to report is checked, so a fingerprint alike by chance never reports another text.
  const std::string_view held = TextAt(entries_[slot]);
  if (!EqualsFolded(held, text)) return std::nullopt;
  return Entry{held, ValueAt(slot)};
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::Find(std::string_view text) const {
  if (size_ == 0) return std::nullopt;
  return FindFingerprint(FingerprintOf(text), text);
}

// ----- PrefixSearch

FoldedTextTable::PrefixSearch::PrefixSearch(const FoldedTextTable& table, std::string_view text)
    : table_(table), text_(text), more_(table.size_ != 0) {
  NextBatch();
}

void FoldedTextTable::PrefixSearch::NextBatch() {
  // The beginnings of a batch are fingerprinted first and their filter words fetched together,
  // then the buckets of those that pass: the cache misses of each step overlap instead of
  // queueing up one by one.
  count_ = 0;
  const std::vector<uint32_t>& bareLengths = table_.bareLengths_;
  while (more_ && count_ < kBatch) {
    if (length_ == text_.size()) {
      more_ = false;
      break;
    }
    fingerprint_.Add(text_[length_++]);
    while (bare_ < bareLengths.size() && bareLengths[bare_] < length_) ++bare_;
    const bool atDot = table_.anyDotEnded_ && text_[length_ - 1] == '.';
    const bool atBare = bare_ < bareLengths.size() && bareLengths[bare_] == length_;
    if (!atBare && !atDot) {
      more_ = bare_ < bareLengths.size() || table_.anyDotEnded_;
      continue;
    }
    const uint64_t value = fingerprint_.Value();
    if (!atDot) __builtin_prefetch(&table_.bareFilter_[table_.FilterWord(value)]);
    batch_[count_++] = Candidate{length_, value, atDot};
  }
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    const Candidate& candidate = batch_[i];
    if (!candidate.atDot && !table_.MayHoldBare(candidate.fingerprint)) continue;
    table_.Prefetch(candidate.fingerprint);
    batch_[kept++] = candidate;
  }
  count_ = kept;
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::PrefixSearch::Shortest() {
  for (;;) {
    for (size_t i = 0; i < count_; ++i) {
      const Candidate& candidate = batch_[i];
      if (auto found =
              table_.FindFingerprint(candidate.fingerprint, text_.substr(0, candidate.length))) {
        return found;
      }
    }
    if (!more_) return std::nullopt;
    NextBatch();
  }
}

std::vector<FoldedTextTable::Entry> FoldedTextTable::Entries() const {
  if (size_ != 0 && !entries_) throw std::logic_error("table keeps no texts");
  std::vector<bool> held(textEnds_.size());
  for (size_t slot = 0; slot < bucketCount_ * kBucketSlots; ++slot) {
    if (buckets_[slot / kBucketSlots].fingerprints[slot % kBucketSlots] != 0) {
      held[entries_[slot]] = true;
    }
  }
  std::vector<Entry> entries;
  for (uint32_t entry = 0; entry < textEnds_.size(); ++entry) {
    if (held[entry]) entries.push_back(*Find(TextAt(entry)));
  }
  return entries;
}

size_t FoldedTextTable::ByteSize() const {
  const size_t capacity = bucketCount_ * kBucketSlots;
  return bucketCount_ * sizeof(Bucket) +
         capacity * ((wideValues_ ? sizeof(uint32_t) : 0) + (entries_ ? sizeof(uint32_t) : 0)) +
         bareFilterWords_ * sizeof(uint64_t) + texts_.capacity() +
         textEnds_.capacity() * sizeof(uint32_t) + bareLengths_.capacity() * sizeof(uint32_t);
}

}  // namespace morvane
