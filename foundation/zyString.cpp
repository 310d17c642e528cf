/*
 * Implements the 1-based string helpers. Positions below range are raised, counts are clamped to
 * what the source holds, and 0 reports "not found". ReplaceAll builds on PosFrom, and the trimming
 * and emptiness tests all share TrimView's rule that every byte up to 32 is blank.
 */
#include "foundation/zyString.h"

#include <algorithm>
#include <cstring>

namespace morvane {

int IntMax(int a, int b) {
  return a > b ? a : b;
}

int IntRange(int value, int low, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

// For example, low 0x34 and high 0x12 give 0x1234.
uint16_t BytesToWord(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(high * 256 + low);
}

void MoveBytes(void* destination, const void* source, int count) {
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

void RepeatString(const std::string& text, int count, std::string& result) {
  for (int i = 0; i < count; ++i) result += text;
}

void OverwriteStr(std::string& destination, int position, const std::string& source, int count,
                  int sourcePosition) {
  const int sourceLength = static_cast<int>(source.size());
  position = IntMax(1, position);
  // Worked case: destination "abc", position 5, source "xyz", count 10 and sourcePosition 2 give
  // count 2 and end 6. "abc" is padded to "abc   " and "yz" is copied from index 4, giving "abc
  // yz".
  sourcePosition = IntRange(sourcePosition, 1, sourceLength + 1);
  count = IntRange(count, 0, sourceLength - sourcePosition + 1);
  const size_t end = static_cast<size_t>(position) + static_cast<size_t>(count) - 1;
  // Lengthening must not leave undefined characters between the old end and position.
  if (destination.size() < end) destination.resize(end, ' ');
  std::copy_n(source.begin() + (sourcePosition - 1), count, destination.begin() + (position - 1));
}

int PosFrom(const std::string& text, const std::string& part, int start) {
  if (text.empty() || part.empty()) return 0;
  start = IntMax(1, start);
  if (static_cast<size_t>(start) > text.size()) return 0;
  size_t found = text.find(part, static_cast<size_t>(start) - 1);
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

std::string ReplaceAll(const std::string& text, const std::string& oldPart,
                       const std::string& newPart, int start) {
  if (oldPart.empty()) return text;
  std::string result = text;
  int position = PosFrom(result, oldPart, start);
  while (position > 0) {
    result.replace(static_cast<size_t>(position) - 1, oldPart.size(), newPart);
    // The search resumes right after the inserted text. So "aaa" with "a" replaced by "aa" from 1
    // becomes "aaaaaa" and stops, and an empty newPart resumes at the spot where the text was
    // removed.
    position = PosFrom(result, oldPart, position + static_cast<int>(newPart.size()));
  }
  return result;
}

std::string_view TrimView(std::string_view Text) {
  // The unsigned cast keeps bytes from 128 up, such as those of UTF-8 letters, from counting as
  // blank.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!Text.empty() && blank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && blank(Text.back())) Text.remove_suffix(1);
  return Text;
}

std::string TrimText(std::string_view Text) {
  return std::string(TrimView(Text));
}

bool IsEmptyStr(std::string_view Text) {
  return TrimView(Text).empty();
}

bool IsNotEmptyStr(std::string_view Text) {
  return !IsEmptyStr(Text);
}

std::string_view FieldOfLine(std::string_view line, size_t index) {
  for (size_t i = 0; i < index; ++i) {
    const size_t separator = line.find(';');
    // "a;b;c" gives "b" for index 1 and "c" for 2. Index 3 runs out of separators and gives empty,
    // just as an empty field does.
    if (separator == std::string_view::npos) return {};
    line.remove_prefix(separator + 1);
  }
  return line.substr(0, line.find(';'));
}

}  // namespace morvane
