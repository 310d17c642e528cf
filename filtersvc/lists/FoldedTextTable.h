// A set of texts compared with letters A to Z folded, each carrying a small number: the
// hashed filter lists (addresses, domains, reversed domain endings). Texts lie one after the
// other in an arena of large chunks; the table is a flat array of 8-byte slots probed
// linearly. Built once, then read by any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace morvane {

// Records of a text and a number, each found again by the offset Append gave. Offsets are 32
// bits: a chunk number and a position in the chunk.
class TextArena {
 public:
  struct Record {
    std::string_view text;
    uint32_t value = 0;
  };

  // Throws std::length_error once the arena would pass 4 GiB.
  uint32_t Append(std::string_view text, uint32_t value);
  Record Read(uint32_t offset) const;
  // Every record in the order appended.
  template <class Visit>
  void ForEach(Visit visit) const;
  // Gives back the unused end of the last chunk.
  void Trim();
  size_t ByteSize() const;

 private:
  static constexpr uint32_t kChunkBits = 18;
  static constexpr uint32_t kChunkSize = uint32_t{1} << kChunkBits;
  static constexpr size_t kMaxChunks = (size_t{1} << (32 - kChunkBits)) - 1;

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
    size_t capacity = 0;
  };
  static Record Decode(const char* at, size_t* length);

  std::vector<Chunk> chunks_;
};

class FoldedTextTable {
 public:
  struct Entry {
    std::string_view text;  // as added, letters unfolded
    uint32_t value = 0;
  };

  class Builder {
   public:
    // Of texts that are equal once folded, the one added first is the one found.
    void Add(std::string_view text, uint32_t value) {
      arena_.Append(text, value);
      ++added_;
    }
    FoldedTextTable Build() &&;

   private:
    TextArena arena_;
    size_t added_ = 0;
  };

  FoldedTextTable() = default;
  FoldedTextTable(FoldedTextTable&&) = default;
  FoldedTextTable& operator=(FoldedTextTable&&) = default;

  std::optional<Entry> Find(std::string_view text) const;
  // The shortest beginning of text (one character or more) that is in the table.
  std::optional<Entry> FindShortestPrefix(std::string_view text) const;

  // The entries held, in the order added; for diagnostics, not for look-ups.
  std::vector<Entry> Entries() const;

  size_t size() const { return size_; }
  // Memory held: slots, arena and the length index.
  size_t ByteSize() const;

 private:
  struct Slot {
    uint32_t offset;  // kEmpty for a free slot
    uint32_t tag;     // upper half of the text's hash
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;

  uint32_t Home(uint64_t hash) const {
    return static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(hash)) * capacity_) >>
                                 32);
  }
  std::optional<Entry> Probe(uint32_t index, uint64_t hash, std::string_view text) const;

  TextArena arena_;
  std::unique_ptr<Slot[]> slots_;
  uint32_t capacity_ = 0;
  size_t size_ = 0;
  std::vector<uint32_t> lengths_;  // the lengths of the texts held, ascending, each once
};

}  // namespace morvane
