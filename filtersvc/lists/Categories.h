// The content categories: each known code has a number, the key that list entries carry after
// the separator, and a display name for log lines.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Separates an entry's pattern from its category number in the lists that carry one.
inline constexpr char kCategorySeparator = '\x97';

// The separator and the code's number in decimal ("\x97" "32" for "qvadult", in any case);
// empty for a code not in the table.
std::string GetCategorySuffix(std::string_view Code);
// The display name of a category number given as decimal text; empty for a number not in the
// table or a text that is no number.
std::string GetCategoryName(std::string_view Number);

}  // namespace morvane
