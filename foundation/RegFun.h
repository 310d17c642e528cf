// The settings store: typed values in the registry, read with a default, and the two text
// encodings most stored values use. Nothing here reports a failure: a write that cannot be
// done does nothing, a read that cannot be done yields the default. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Variant.h"

namespace morvane {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr HKEY HKEY_USERS = 0x80000003;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006;

struct TRootRec {
  HKEY Key;
  const char* Name;
};
extern const std::array<TRootRec, 7> RootKeys;

// Stores Value under Root\Key\Name by its type, creating missing key components.
void WriteRegVariant(HKEY Root, std::string_view Key, std::string_view Name, const Variant& Value);
// Reads Root\Key\Name by the kind of Default's type; Default when anything is missing or wrong.
Variant ReadRegVariant(HKEY Root, std::string_view Key, std::string_view Name,
                       const Variant& Default);

// Reading a setting the system way: read with the default in its stored form, decode, and
// write the decoded value back encoded again, so a missing value is created with its default
// (and a ScrambledInt gets a fresh text at every read).
std::string ReadBase64Setting(HKEY Root, std::string_view Key, std::string_view Name,
                              std::string_view Default);
int32_t ReadScrambledIntSetting(HKEY Root, std::string_view Key, std::string_view Name,
                                int32_t Default);
Variant ReadPlainSetting(HKEY Root, std::string_view Key, std::string_view Name,
                         const Variant& Default);

std::string EncodeBase64(std::string_view text);
std::string DecodeBase64(std::string_view text);

std::string EncodeScrambledInt(int32_t value);      // 16 hex digits, never a "0"
std::string EncodeScrambledIntOnce(int32_t value);  // one draw, may hold a "0"
int32_t DecodeScrambledInt(std::string_view text);  // -1 for a malformed text

}  // namespace morvane
