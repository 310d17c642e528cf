#include "foundation/StringList.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace morvane {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHigh = 0x8080808080808080;

uint64_t Word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of `word` that equals `byte`, exactly (no false hits from carries).
uint64_t BytesEqual(uint64_t word, char byte) {
  const uint64_t x = word ^ (kOnes * static_cast<uint8_t>(byte));
  return ~(((x & ~kHigh) + ~kHigh) | x | ~kHigh);
}

size_t CountByte(std::string_view text, char byte) {
  size_t count = 0, at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    count += (BytesEqual(Word(text.data() + at), byte) >> 7) * kOnes >> 56;
  }
  return count + static_cast<size_t>(std::count(text.begin() + at, text.end(), byte));
}

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

const char* FindLineEnd(const char* from, const char* to) {
  // Eight bytes at a time, looking for a byte below 14 (CR, LF and a few rare controls): the
  // lowest byte flagged is always a true one.
  if constexpr (std::endian::native == std::endian::little) {
    while (to - from >= 8) {
      const uint64_t word = Word(from);
      const uint64_t low = (word - kOnes * 14) & ~word & kHigh;
      if (low == 0) {
        from += 8;
        continue;
      }
      from += std::countr_zero(low) / 8;
      if (IsLineEnd(*from)) return from;
      ++from;
    }
  }
  return std::find_if(from, to, IsLineEnd);
}

void SetListText(TStringList& list, std::string_view text) {
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  // The strings already in the list are refilled in place, so reloading a list into the same
  // one allocates only for lines longer than those they replace; every LF ends a line, so one
  // allocation holds the list unless CR alone ends them.
  list.reserve(CountByte(text, '\n') + 1);
  size_t count = 0;
  const auto add = [&list, &count](std::string_view line) {
    if (count < list.size()) {
      list[count].assign(line);
    } else {
      list.emplace_back(line);
    }
    ++count;
  };
  LineSplitter lines;
  lines.Feed(text, add);
  lines.Finish(add);
  list.resize(count);
}

std::string ListText(const TStringList& list) {
  size_t size = 0;
  for (const std::string& line : list) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : list) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace morvane
