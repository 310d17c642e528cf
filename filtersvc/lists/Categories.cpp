/*
 * Maps category codes to decimal numbers, and numbers to display names, through one fixed table of
 * seventeen rows. GetCategorySuffix looks a code up case-folded and puts the separator in front of
 * its number. GetCategoryName strips leading zeros from a number's text and then looks it up. Both
 * scan the table in order and return an empty string when no row matches.
 */
#include "filtersvc/lists/Categories.h"

#include <array>

#include "platform/FoldedText.h"

namespace morvane {
namespace {

// One row of the table: the code, its number as decimal text, and the name shown in log lines.
struct Category {
  const char* code;
  const char* number;
  const char* name;
};

// Several codes share a number; the first three rows all map to "16" with the same name, so a
// lookup by number cannot tell them apart.
constexpr std::array<Category, 17> kCategories = {{
    {"qvallow", "16", "Immediate"},
    {"qvblock", "16", "Immediate"},
    {"qvagent", "16", "Immediate"},
    {"qvadult", "32", "Adults Only"},
    {"qvmaluri", "64", "Possible Malicious/Fraud"},
    {"qvk12fun", "128", "Inappropriate in School"},
    {"qvgambling", "256", "Gambling"},
    {"qvjobs", "512", "Inappropriate at Work"},
    {"qvk12", "1024", "Inappropriate for Kids"},
    {"qvdating", "2048", "Adult Activities"},
    {"qvfreeemail", "4096", "Free Email"},
    {"qvproxies", "8192", "Security Circumvention"},
    {"qvsclnet", "16384", "Social Networking"},
    {"qvchat", "32768", "Online Chat"},
    {"qvauctions", "65536", "Auctions"},
    {"qvchatflags", "73728", "Inappropriate Texting"},
    {"qvads", "81920", "Ads/Tracking"},
}};

}  // namespace

std::string GetCategorySuffix(std::string_view Code) {
  for (const Category& category : kCategories) {
    if (platform::EqualsFolded(Code, category.code)) {
      return std::string(1, kCategorySeparator) + category.number;
    }
  }
  return {};
}

std::string GetCategoryName(std::string_view Number) {
  // The number as a number: "032" names the same category as "32".
  size_t digits = Number.find_first_not_of('0');
  // An empty text, or one with any character other than a decimal digit, names nothing, so "+32"
  // and " 32" both return empty.
  if (Number.empty() || Number.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  // A text of only zeros becomes "0", which no row carries; "00032" keeps "32" and finds "Adults
  // Only".
  std::string_view significant = digits == std::string_view::npos ? "0" : Number.substr(digits);
  for (const Category& category : kCategories) {
    if (significant == category.number) return category.name;
  }
  return {};
}

}  // namespace morvane
