/*
 * Builds log text pieces: FormatLogStamp renders a local time through letter tokens, and JoinLines
 * flattens text into one line.
 */
#include "foundation/LogText.h"

#include <time.h>

#include <cstdio>

namespace morvane {
namespace {

void AppendNumber(std::string& out, int value, int digits) {
  char text[16];
  // Pads with zeros to the width but never cuts a longer value.
  std::snprintf(text, sizeof text, "%0*d", digits, value);
  out += text;
}

}  // namespace

std::string FormatLogStamp(std::string_view pattern, platform::Clock::TimePoint time) {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  int64_t millis = ms % 1000;
  // Keeps the milliseconds at 0..999 before the epoch: ms = -1 gives millis 999 and seconds -1.
  if (millis < 0) millis += 1000;
  time_t seconds = static_cast<time_t>((ms - millis) / 1000);
  tm local{};
  localtime_r(&seconds, &local);

  struct Field {
    std::string_view token;
    int value;
    int digits;
  };
  // Tokens are tried in this order at each position, so "yyyy" must stay before "yy" or a
  // four-digit year would print as two two-digit ones.
  const Field fields[] = {
      {"yyyy", local.tm_year + 1900, 4}, {"yy", (local.tm_year + 1900) % 100, 2},
      {"mm", local.tm_mon + 1, 2},       {"dd", local.tm_mday, 2},
      {"hh", local.tm_hour, 2},          {"nn", local.tm_min, 2},
      {"ss", local.tm_sec, 2},           {"zzz", static_cast<int>(millis), 3},
  };
  std::string out;
  while (!pattern.empty()) {
    bool matched = false;
    for (const Field& field : fields) {
      if (pattern.substr(0, field.token.size()) == field.token) {
        AppendNumber(out, field.value, field.digits);
        pattern.remove_prefix(field.token.size());
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += pattern.front();
      pattern.remove_prefix(1);
    }
  }
  return out;
}

std::string JoinLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF becomes one blank, not two.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if ((static_cast<unsigned char>(text[i]) < ' ' && text[i] != '\t') ||
               text[i] == '\x7f') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace morvane
