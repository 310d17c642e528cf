/*
 * Implements the constructors and conversions of the tagged value. Integers, booleans and scaled
 * currency live in integer_. Single, double and date live in real_. Text lives in text_. Each As*
 * method picks the member by type_ and converts from it.
 */
#include "foundation/Variant.h"

#include <charconv>
#include <cstdio>

namespace morvane {

// The type is stored without checking that it is an integer type.
Variant Variant::Typed(VarType type, int64_t value) {
  Variant result;
  result.type_ = type;
  result.integer_ = value;
  return result;
}

Variant Variant::Single(float value) {
  Variant result(static_cast<double>(value));
  result.type_ = varSingle;
  return result;
}

Variant Variant::Currency(int64_t tenThousandths) {
  return Typed(varCurrency, tenThousandths);
}

Variant Variant::Date(double daysSince18991230) {
  Variant result(daysSince18991230);
  result.type_ = varDate;
  return result;
}

bool Variant::IsIntegerType() const {
  switch (type_) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

int64_t Variant::AsInt64() const {
  switch (type_) {
    case varSingle:
    case varDouble:
    case varDate:
      // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int64_t>(real_);
    case varCurrency:
      // Integer division drops the fraction: Currency(15000), which is 1.5, gives 1.
      return integer_ / 10000;
    case varString: {
      int64_t value = 0;
      // from_chars reads a leading number and leaves value at 0 when none starts the text. "12abc"
      // gives 12, while " 12" and "+12" give 0.
      std::from_chars(text_.data(), text_.data() + text_.size(), value);
      return value;
    }
    default:
      return integer_;
  }
}

double Variant::AsDouble() const {
  switch (type_) {
    case varSingle:
    case varDouble:
    case varDate:
      return real_;
    case varCurrency:
      return static_cast<double>(integer_) / 10000.0;
    case varString:
      return std::strtod(text_.c_str(), nullptr);
    default:
      return static_cast<double>(integer_);
  }
}

std::string Variant::AsString() const {
  switch (type_) {
    case varString:
      return text_;
    case varEmpty:
    case varNull:
      return {};
    case varBoolean:
      return integer_ != 0 ? "True" : "False";
    case varSingle:
    case varDouble:
    case varDate:
    case varCurrency: {
      char buffer[64];
      // Fifteen significant digits. Currency(15000) prints "1.5", and a date prints as its day
      // count.
      std::snprintf(buffer, sizeof buffer, "%.15g", AsDouble());
      return buffer;
    }
    default:
      return std::to_string(integer_);
  }
}

}  // namespace morvane
