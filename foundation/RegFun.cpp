/*
 * Maps Variant values to registry values and back, and builds setting reads on top of that.
 * WriteRegVariant turns a Variant into a DWORD, an eight-byte binary value or a string according
 * to its type, and drops any other type. ReadRegVariant converts the stored value by the type of
 * the default and falls back to the default on any mismatch. The Read*Setting helpers read with an
 * encoded default and then write the decoded value back in encoded form, using Base64 or the
 * random-keyed ScrambledInt hex text.
 */
#include "foundation/RegFun.h"

#include <bit>
#include <cctype>
#include <optional>
#include <random>

#include "platform/Registry.h"

namespace morvane {
namespace {

using platform::RegStatus;
using platform::RegType;
using platform::RegValue;

// A root outside the seven known handles, such as 0 or 0x80000007, is not rejected: it is treated
// as the current user's root.
platform::RegRoot ToRoot(HKEY root) {
  if (root < HKEY_CLASSES_ROOT || root > HKEY_DYN_DATA) return platform::RegRoot::CurrentUser;
  return static_cast<platform::RegRoot>(root);
}

// Little-endian: 0x0102030405060708 gives the bytes 08 07 06 05 04 03 02 01, the order
// FromEightBytes reads back.
std::string EightBytes(uint64_t bits) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

uint64_t FromEightBytes(const std::string& bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(bytes[i]);
  return bits;
}

// The registry form of a value, or nothing when its type is not stored.
std::optional<RegValue> ToRegValue(const Variant& value) {
  if (value.IsIntegerType()) {
    // A varShortInt value is never stored, so the write does nothing and any existing value stays.
    if (value.Type() == varShortInt) return std::nullopt;
    int64_t number = value.AsInt64();
    // A 32-bit unsigned value is stored as its 32 bits.
    if (value.Type() == varLongWord && number >= 0 && number <= UINT32_MAX) {
      return RegValue::Dword(static_cast<uint32_t>(number));
    }
    // The value must fit a 32-bit integer; a failed conversion writes nothing.
    if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
    // Other integers keep their signed 32 bits, so -1 is stored as 0xFFFFFFFF, while a varInt64 of
    // 5000000000 is out of range and nothing is written.
    return RegValue::Dword(static_cast<uint32_t>(static_cast<int32_t>(number)));
  }
  switch (value.Type()) {
    case varBoolean:
      return RegValue::Dword(value.AsBoolean() ? 1 : 0);
    case varSingle:
    case varDouble:
    case varDate:
      // Singles, doubles and dates store the raw bits of the double in eight bytes; a single is
      // widened first and so reads back as a double.
      return RegValue::Binary(EightBytes(std::bit_cast<uint64_t>(value.AsDouble())));
    case varCurrency:
      // Currency stores its scaled 64-bit integer, not a floating-point value.
      return RegValue::Binary(EightBytes(static_cast<uint64_t>(value.CurrencyValue())));
    case varString:
      return RegValue::String(value.AsString());
    default:
      return std::nullopt;
  }
}

// Reads the stored value by the kind of the default; nothing when it does not fit.
std::optional<Variant> FromRegValue(const RegValue& stored, const Variant& defaultValue) {
  auto binary8 = [&]() -> std::optional<uint64_t> {
    // Only binary data of exactly eight bytes qualifies, so any other length reads as the default.
    if (stored.type != RegType::Binary || stored.data.size() != 8) return std::nullopt;
    return FromEightBytes(stored.data);
  };
  switch (defaultValue.Type()) {
    case varNull:
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      // Every integer-typed default, and a null one, reads a DWORD back as a signed 32-bit number,
      // so a stored 0xFFFFFFFF reads as -1 whatever the default's width.
      if (auto dword = stored.AsDword()) return Variant(static_cast<int32_t>(*dword));
      return std::nullopt;
    case varBoolean:
      // Any nonzero DWORD reads as true.
      if (auto dword = stored.AsDword()) return Variant(*dword != 0);
      return std::nullopt;
    case varSingle:
    case varDouble:
      if (auto bits = binary8()) return Variant(std::bit_cast<double>(*bits));
      return std::nullopt;
    case varDate:
      if (auto bits = binary8()) return Variant::Date(std::bit_cast<double>(*bits));
      return std::nullopt;
    case varCurrency:
      if (auto bits = binary8()) return Variant::Currency(static_cast<int64_t>(*bits));
      return std::nullopt;
    case varString:
      // A string default accepts any text-type value and returns its data unchanged.
      if (stored.IsText()) return Variant(stored.data);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  // Every byte outside the alphabet, '=' included, maps to -1, which DecodeBase64 skips.
  for (auto& value : values) value = -1;
  for (int i = 0; i < 64; ++i)
    values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

uint32_t RandomWord() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

uint32_t Mask(uint32_t r) {
  // The key for the value half is r shifted left by one bit, inverted and byte-swapped; for r = 0
  // that is ~0 = 0xFFFFFFFF.
  return __builtin_bswap32(~(r << 1));
}

void AppendHex8(std::string& out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Always eight upper-case digits, most significant first, zero-padded.
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Hex digits and upper-case letters; a lower-case letter ends the reading.
uint32_t ReadHexHalf(std::string_view half) {
  uint32_t value = 0;
  for (char c : half) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

const std::array<TRootRec, 7> RootKeys = {{
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
}};

void WriteRegVariant(HKEY Root, std::string_view Key, std::string_view Name, const Variant& Value) {
  std::optional<RegValue> stored = ToRegValue(Value);
  if (!stored) return;
  // A value that ToRegValue cannot convert never reaches the registry, so an existing value stays.
  platform::Registry::Machine().WriteValue(ToRoot(Root), Key, Name, *stored);
}

Variant ReadRegVariant(HKEY Root, std::string_view Key, std::string_view Name,
                       const Variant& Default) {
  RegValue stored;
  // Any status other than Ok, including a missing key or value, yields the default unchanged.
  if (platform::Registry::Machine().ReadValue(ToRoot(Root), Key, Name, stored) != RegStatus::Ok) {
    return Default;
  }
  return FromRegValue(stored, Default).value_or(Default);
}

std::string ReadBase64Setting(HKEY Root, std::string_view Key, std::string_view Name,
                              std::string_view Default) {
  // The default is encoded so that a missing value decodes back to Default itself; the decoded
  // text is then written back, which creates the value when it is absent.
  std::string text =
      DecodeBase64(ReadRegVariant(Root, Key, Name, Variant(EncodeBase64(Default))).AsString());
  WriteRegVariant(Root, Key, Name, Variant(EncodeBase64(text)));
  return text;
}

int32_t ReadScrambledIntSetting(HKEY Root, std::string_view Key, std::string_view Name,
                                int32_t Default) {
  int32_t value = DecodeScrambledInt(
      ReadRegVariant(Root, Key, Name, Variant(EncodeScrambledInt(Default))).AsString());
  // The write-back re-encodes with a new random word, so the stored text changes on every read
  // while the number stays the same.
  WriteRegVariant(Root, Key, Name, Variant(EncodeScrambledInt(value)));
  return value;
}

Variant ReadPlainSetting(HKEY Root, std::string_view Key, std::string_view Name,
                         const Variant& Default) {
  Variant value = ReadRegVariant(Root, Key, Name, Default);
  WriteRegVariant(Root, Key, Name, value);
  return value;
}

std::string EncodeBase64(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes becomes four characters; "Man" (0x4D616E) splits into 19, 22, 5
  // and 46 and gives "TWFu".
  for (; i + 3 <= text.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(text[i]) << 16 | static_cast<uint8_t>(text[i + 1]) << 8 |
                     static_cast<uint8_t>(text[i + 2]);
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += kBase64Alphabet[group & 63];
  }
  size_t rest = text.size() - i;
  // One leftover byte gives two characters plus "==", so "M" becomes "TQ=="; two leftover bytes
  // give three characters plus one "=".
  if (rest > 0) {
    uint32_t group = static_cast<uint8_t>(text[i]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(text[i + 1]) << 8;
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // Only whole groups of four characters are read; any characters beyond the last multiple of four
  // are dropped.
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t group = 0;
    int count = 0;
    for (size_t j = i; j < i + 4; ++j) {
      int8_t value = kBase64Values[static_cast<uint8_t>(text[j])];
      // Characters outside the alphabet are skipped, so the count of valid ones decides the
      // output: four give three bytes, and "TQ==" gives two values and one byte.
      if (value < 0) continue;
      group |= static_cast<uint32_t>(value) << (18 - 6 * count);
      ++count;
    }
    for (int byte = 0; byte < count - 1; ++byte) {
      out += static_cast<char>((group >> (16 - 8 * byte)) & 0xFF);
    }
  }
  return out;
}

std::string EncodeScrambledIntOnce(int32_t value) {
  uint32_t r = RandomWord();
  std::string text;
  text.reserve(16);
  AppendHex8(text, r);
  // The first eight digits are r in the clear and the last eight are the value XORed with Mask(r),
  // so decoding needs nothing else.
  AppendHex8(text, static_cast<uint32_t>(value) ^ Mask(r));
  return text;
}

std::string EncodeScrambledInt(int32_t value) {
  std::string text;
  do {
    text = EncodeScrambledIntOnce(value);
  } while (text.find('0') != std::string::npos);
  return text;
}

int32_t DecodeScrambledInt(std::string_view text) {
  bool wellFormed = text.size() == 16;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) wellFormed = false;
  }
  // A text that is not exactly 16 hex digits decodes as if r and w were zero: 0 ^ Mask(0) =
  // 0xFFFFFFFF, which is -1.
  if (!wellFormed) return static_cast<int32_t>(0 ^ Mask(0));
  // isxdigit admits lower-case letters, but ReadHexHalf stops at the first one, so such a half
  // yields only its leading digits.
  uint32_t r = ReadHexHalf(text.substr(0, 8));
  uint32_t w = ReadHexHalf(text.substr(8, 8));
  return static_cast<int32_t>(w ^ Mask(r));
}

}  // namespace morvane
