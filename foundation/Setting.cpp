/*
 * Typed reads and writes of the descriptors from Setting.h, all under HKEY_LOCAL_MACHINE at the
 * settings key path, which is recomputed from the registry at every call. Each read passes the
 * descriptor's default in its stored form to ReadRegVariant and decodes the result, so a missing
 * or mistyped value yields the default.
 */
#include "foundation/Setting.h"

#include "foundation/LocalDateTime.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"

namespace morvane {
namespace {

Variant Read(const char* name, const Variant& fallback) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, fallback);
}

void Write(const char* name, const Variant& value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
}

}  // namespace

bool ReadSetting(const BoolSetting& setting) {
  return Read(setting.name, Variant(setting.defaultValue)).AsBoolean();
}
int32_t ReadSetting(const IntSetting& setting) {
  return Read(setting.name, Variant(setting.defaultValue)).AsInteger();
}
std::string ReadSetting(const TextSetting& setting) {
  return Read(setting.name, Variant(setting.defaultValue)).AsString();
}
std::string ReadSetting(const Base64Setting& setting) {
  // The default is Base64-encoded before the read, so a missing value decodes back to the plain
  // default.
  return DecodeBase64(Read(setting.name, Variant(EncodeBase64(setting.defaultValue))).AsString());
}
int32_t ReadSetting(const ScrambledIntSetting& setting) {
  // The default is encoded with a fresh random word at each read; only its decoded number matters,
  // and a malformed stored text decodes to -1.
  return DecodeScrambledInt(
      Read(setting.name, Variant(EncodeScrambledInt(setting.defaultValue))).AsString());
}
std::optional<platform::Clock::TimePoint> ReadSetting(const DateTimeSetting& setting,
                                                      platform::Clock::TimePoint fallback) {
  // The fallback is converted to a local date-time for the read, and the double that comes back
  // goes through FromLocalDateTime, which supplies the empty result.
  return FromLocalDateTime(
      Read(setting.name, Variant::Date(ToLocalDateTime(fallback))).AsDouble());
}

void WriteSetting(const BoolSetting& setting, bool value) {
  Write(setting.name, Variant(value));
}
void WriteSetting(const IntSetting& setting, int32_t value) {
  Write(setting.name, Variant(value));
}
void WriteSetting(const TextSetting& setting, const std::string& value) {
  Write(setting.name, Variant(value));
}
void WriteSetting(const Base64Setting& setting, const std::string& value) {
  Write(setting.name, Variant(EncodeBase64(value)));
}
void WriteSetting(const ScrambledIntSetting& setting, int32_t value) {
  Write(setting.name, Variant(EncodeScrambledInt(value)));
}
void WriteSetting(const DateTimeSetting& setting, platform::Clock::TimePoint value) {
  // Stored as a date Variant, so it lands as eight binary bytes holding the double.
  Write(setting.name, Variant::Date(ToLocalDateTime(value)));
}

}  // namespace morvane
