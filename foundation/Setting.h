// A value under the settings key: its name, its type and encoding (by the descriptor's type)
// and its default. The values that more than one program reads or writes are declared once, in
// SharedSettings.h, so that writer and reader cannot disagree on a name or an encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace morvane {

struct BoolSetting {
  const char* name;
  bool defaultValue;
};
struct IntSetting {
  const char* name;
  int32_t defaultValue;
};
// A plain string.
struct TextSetting {
  const char* name;
  const char* defaultValue;
};
// A string stored in Base64.
struct Base64Setting {
  const char* name;
  const char* defaultValue;
};
// An integer stored as a ScrambledInt text; a malformed text reads as -1.
struct ScrambledIntSetting {
  const char* name;
  int32_t defaultValue;
};
// A local date-time; its default depends on the moment of reading, so the reader gives it.
struct DateTimeSetting {
  const char* name;
};

// Under the settings key of this installation, read afresh at every call. A read never writes.
bool ReadSetting(const BoolSetting& setting);
int32_t ReadSetting(const IntSetting& setting);
std::string ReadSetting(const TextSetting& setting);
std::string ReadSetting(const Base64Setting& setting);
int32_t ReadSetting(const ScrambledIntSetting& setting);
// Empty when the stored value is no date-time a clock can hold.
std::optional<platform::Clock::TimePoint> ReadSetting(const DateTimeSetting& setting,
                                                      platform::Clock::TimePoint fallback);

void WriteSetting(const BoolSetting& setting, bool value);
void WriteSetting(const IntSetting& setting, int32_t value);
void WriteSetting(const TextSetting& setting, const std::string& value);
void WriteSetting(const Base64Setting& setting, const std::string& value);
void WriteSetting(const ScrambledIntSetting& setting, int32_t value);
void WriteSetting(const DateTimeSetting& setting, platform::Clock::TimePoint value);

}  // namespace morvane
