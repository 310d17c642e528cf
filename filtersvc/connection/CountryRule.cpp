/*
 * Decides a country code against the semicolon list, either the list given or the one in the
 * current settings.
 */
#include "filtersvc/connection/CountryRule.h"

#include <string>

#include "filtersvc/state/FilterServiceSettings.h"

namespace morvane {

bool CountryBlocked(std::string_view CountryList, std::string_view Code) {
  if (CountryList.size() <= 1) return false;
  const bool listed = CountryList.find(Code) != std::string_view::npos;
  const size_t allowOnly = CountryList.find("!=");
  if (allowOnly == std::string_view::npos) return listed;
  // With "!=CA;US", the code "DE" is not listed and so is blocked, while "US" is allowed.
  if (allowOnly == 0) return !listed;
  return false;
}

bool CountryBlocked(std::string_view Code) {
  const std::string list = FilterServiceSettings.CountryList();
  return CountryBlocked(list, Code);
}

}  // namespace morvane
