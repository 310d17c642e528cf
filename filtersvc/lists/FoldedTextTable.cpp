#include "filtersvc/lists/FoldedTextTable.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "filtersvc/lists/FilterText.h"

namespace morvane {
namespace {

// List files reach the machine over the network: a seed of this process keeps crafted names
// from piling up in one probe run. Set at first use, so tables built at any time agree.
uint64_t HashSeed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ 0xcbf29ce484222325ULL;
  }();
  return seed;
}

// FNV-1a over the folded bytes, so that every beginning of a text is hashed in one pass, and a
// final mix that spreads the state over all 64 bits.
class FoldedHash {
 public:
  void Add(char c) {
    state_ = (state_ ^ static_cast<unsigned char>(FoldCase(c))) * 0x100000001b3ULL;
  }
  uint64_t Value() const {
    uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  uint64_t state_ = HashSeed();
};

uint64_t HashOf(std::string_view text) {
  FoldedHash hash;
  for (char c : text) hash.Add(c);
  return hash.Value();
}

size_t VarintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

char* PutVarint(char* at, uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<char>(value);
  return at;
}

const char* GetVarint(const char* at, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(*at++);
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  *value = result;
  return at;
}

}  // namespace

// ----- TextArena

uint32_t TextArena::Append(std::string_view text, uint32_t value) {
  const size_t size = VarintSize(text.size()) + text.size() + VarintSize(value);
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    if (chunks_.size() >= kMaxChunks) throw std::length_error("Filter list too large");
    // A record never straddles two chunks; one longer than a chunk gets a chunk of its own.
    Chunk chunk;
    chunk.capacity = std::max<size_t>(kChunkSize, size);
    chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.capacity);
    chunks_.push_back(std::move(chunk));
  }
  Chunk& chunk = chunks_.back();
  const uint32_t offset = static_cast<uint32_t>(((chunks_.size() - 1) << kChunkBits) | chunk.used);
  char* at = PutVarint(chunk.bytes.get() + chunk.used, text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  PutVarint(at + text.size(), value);
  chunk.used += size;
  return offset;
}

TextArena::Record TextArena::Decode(const char* at, size_t* length) {
  const char* start = at;
  uint64_t size = 0;
  uint64_t value = 0;
  at = GetVarint(at, &size);
  Record record{std::string_view(at, size), 0};
  at = GetVarint(at + size, &value);
  record.value = static_cast<uint32_t>(value);
  if (length != nullptr) *length = static_cast<size_t>(at - start);
  return record;
}

TextArena::Record TextArena::Read(uint32_t offset) const {
  const Chunk& chunk = chunks_[offset >> kChunkBits];
  return Decode(chunk.bytes.get() + (offset & (kChunkSize - 1)), nullptr);
}

template <class Visit>
void TextArena::ForEach(Visit visit) const {
  for (size_t index = 0; index < chunks_.size(); ++index) {
    const Chunk& chunk = chunks_[index];
    for (size_t position = 0; position < chunk.used;) {
      size_t length = 0;
      Record record = Decode(chunk.bytes.get() + position, &length);
      visit(static_cast<uint32_t>((index << kChunkBits) | position), record);
      position += length;
    }
  }
}

void TextArena::Trim() {
  if (chunks_.empty()) return;
  Chunk& last = chunks_.back();
  const size_t used = last.used;
  if (used == last.capacity) return;
  auto bytes = std::make_unique_for_overwrite<char[]>(used);
  std::memcpy(bytes.get(), last.bytes.get(), used);
  last.bytes = std::move(bytes);
  last.capacity = used;
}

size_t TextArena::ByteSize() const {
  size_t size = chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& chunk : chunks_) size += chunk.capacity;
  return size;
}

// ----- FoldedTextTable

FoldedTextTable FoldedTextTable::Builder::Build() && {
  FoldedTextTable table;
  arena_.Trim();
  table.arena_ = std::move(arena_);
  if (added_ == 0) return table;

  // At most three slots in four taken keeps probe runs short.
  const size_t capacity = std::max<size_t>(8, added_ + added_ / 3 + 1);
  table.capacity_ = static_cast<uint32_t>(capacity);
  table.slots_ = std::make_unique_for_overwrite<Slot[]>(capacity);
  std::fill_n(table.slots_.get(), capacity, Slot{kEmpty, 0});

  std::vector<bool> shortLengths(256);
  std::set<uint32_t> longLengths;
  table.arena_.ForEach([&](uint32_t offset, const TextArena::Record& record) {
    const uint64_t hash = HashOf(record.text);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    uint32_t index = table.Home(hash);
    for (;; index = index + 1 == table.capacity_ ? 0 : index + 1) {
      Slot& slot = table.slots_[index];
      if (slot.offset == kEmpty) break;
      if (slot.tag == tag && EqualsFolded(table.arena_.Read(slot.offset).text, record.text)) {
        return;  // a later copy of a text already held
      }
    }
    table.slots_[index] = Slot{offset, tag};
    ++table.size_;
    const size_t length = record.text.size();
    if (length < shortLengths.size()) {
      shortLengths[length] = true;
    } else {
      longLengths.insert(static_cast<uint32_t>(length));
    }
  });
  for (uint32_t length = 0; length < shortLengths.size(); ++length) {
    if (shortLengths[length]) table.lengths_.push_back(length);
  }
  table.lengths_.insert(table.lengths_.end(), longLengths.begin(), longLengths.end());
  table.lengths_.shrink_to_fit();
  return table;
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::Probe(uint32_t index, uint64_t hash,
                                                             std::string_view text) const {
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (;; index = index + 1 == capacity_ ? 0 : index + 1) {
    const Slot& slot = slots_[index];
    if (slot.offset == kEmpty) return std::nullopt;
    if (slot.tag != tag) continue;
    TextArena::Record record = arena_.Read(slot.offset);
    if (EqualsFolded(record.text, text)) return Entry{record.text, record.value};
  }
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::Find(std::string_view text) const {
  if (size_ == 0) return std::nullopt;
  const uint64_t hash = HashOf(text);
  return Probe(Home(hash), hash, text);
}

std::optional<FoldedTextTable::Entry> FoldedTextTable::FindShortestPrefix(
    std::string_view text) const {
  if (size_ == 0) return std::nullopt;
  // Only lengths that some text has are looked up. The home slots of a batch are fetched
  // together, so their cache misses overlap instead of queueing up one by one.
  struct Candidate {
    uint32_t length;
    uint32_t index;
    uint64_t hash;
  };
  constexpr size_t kBatch = 16;
  Candidate batch[kBatch];
  FoldedHash hash;
  size_t hashed = 0;
  auto next = std::upper_bound(lengths_.begin(), lengths_.end(), 0u);
  while (next != lengths_.end() && *next <= text.size()) {
    size_t count = 0;
    for (; count < kBatch && next != lengths_.end() && *next <= text.size(); ++next, ++count) {
      for (; hashed < *next; ++hashed) hash.Add(text[hashed]);
      const uint64_t value = hash.Value();
      const uint32_t index = Home(value);
      __builtin_prefetch(&slots_[index]);
      batch[count] = Candidate{*next, index, value};
    }
    for (size_t i = 0; i < count; ++i) {
      if (auto found = Probe(batch[i].index, batch[i].hash, text.substr(0, batch[i].length))) {
        return found;
      }
    }
  }
  return std::nullopt;
}

std::vector<FoldedTextTable::Entry> FoldedTextTable::Entries() const {
  std::vector<Entry> entries;
  arena_.ForEach([&](uint32_t, const TextArena::Record& record) {
    // Later copies of a text stay in the arena but are not held.
    std::optional<Entry> held = Find(record.text);
    if (held && held->text.data() == record.text.data()) entries.push_back(*held);
  });
  return entries;
}

size_t FoldedTextTable::ByteSize() const {
  return arena_.ByteSize() + static_cast<size_t>(capacity_) * sizeof(Slot) +
         lengths_.capacity() * sizeof(uint32_t);
}

}  // namespace morvane
