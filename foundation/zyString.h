// Small string and number helpers. Text positions count from 1, 0 meaning "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

int IntMax(int a, int b);
// low when value < low, high when value > high, else value.
int IntRange(int value, int low, int high);
uint16_t BytesToWord(uint8_t low, uint8_t high);

// Copies count bytes; overlapping areas are moved correctly. Nothing for count <= 0.
void MoveBytes(void* destination, const void* source, int count);

// Appends text count times to result, which is not cleared first.
void RepeatString(const std::string& text, int count, std::string& result);

// Copies count characters of source from sourcePosition into destination at position, with
// position raised to 1, sourcePosition kept within 1..length + 1 and count within what source
// holds from there. A destination too short is lengthened, blanks filling any gap before
// position.
void OverwriteStr(std::string& destination, int position, const std::string& source, int count,
                  int sourcePosition);

// Position of the first part in text at or after start (below 1 counts as 1); 0 when there is
// none or either text is empty.
int PosFrom(const std::string& text, const std::string& part, int start);

// text with every oldPart from position start on replaced by newPart; inserted text is not
// searched again. text unchanged when oldPart is empty.
std::string ReplaceAll(const std::string& text, const std::string& oldPart,
                       const std::string& newPart, int start);

// Field `index` (0-based) of a line of ";"-separated fields, as the settings files hold them;
// empty when the line has fewer.
std::string_view FieldOfLine(std::string_view line, size_t index);

// The text without the blanks and control characters (bytes up to 32) at both ends; TrimText
// gives it as a string of its own.
std::string_view TrimView(std::string_view Text);
std::string TrimText(std::string_view Text);
// Whether the text is empty, or not, once trimmed.
bool IsEmptyStr(std::string_view Text);
bool IsNotEmptyStr(std::string_view Text);

}  // namespace morvane
