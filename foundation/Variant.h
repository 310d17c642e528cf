// The tagged value that settings travel in: one of the simple types, with the type codes
// that choose how a value is stored (see RegFun).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

enum VarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varBoolean = 11,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 256,
};

class Variant {
 public:
  Variant() = default;  // varEmpty
  Variant(bool value) : type_(varBoolean), integer_(value) {}
  Variant(int32_t value) : type_(varInteger), integer_(value) {}
  Variant(double value) : type_(varDouble), real_(value) {}
  Variant(const char* text) : type_(varString), text_(text) {}
  Variant(std::string text) : type_(varString), text_(std::move(text)) {}
  Variant(std::string_view text) : type_(varString), text_(text) {}

  static Variant Null() { return Typed(varNull, 0); }
  // An integer of one of the integer types (varSmallint ... varInt64), stored as given.
  static Variant Typed(VarType type, int64_t value);
  static Variant Single(float value);
  static Variant Currency(int64_t tenThousandths);  // 1.5 is 15000
  static Variant Date(double daysSince18991230);

  VarType Type() const { return type_; }
  bool IsIntegerType() const;

  // Conversions as the callers need them; a text that is no number gives 0.
  int64_t AsInt64() const;
  int32_t AsInteger() const { return static_cast<int32_t>(AsInt64()); }
  double AsDouble() const;
  bool AsBoolean() const { return AsInt64() != 0; }
  std::string AsString() const;
  int64_t CurrencyValue() const { return integer_; }  // in 1/10000

  bool operator==(const Variant&) const = default;

 private:
  VarType type_ = varEmpty;
  int64_t integer_ = 0;  // integer types, boolean, currency (scaled)
  double real_ = 0;      // single, double, date
  std::string text_;     // string
};

}  // namespace morvane
