// The administrator's country choice, `CountryList`: two-letter codes joined by ";", the
// countries blocked, or, with "!=" in front, the only countries allowed.
#pragma once

#include <string_view>

namespace morvane {

// Whether a connection to (or an answer from) the country of `Code` is refused by the list.
// A list of one character or none blocks nothing; a "!=" that is not at the start leaves the
// list blocking nothing either. Codes are found by a case-sensitive substring search.
bool CountryBlocked(std::string_view CountryList, std::string_view Code);
// The same with the list the service read last. Any thread.
bool CountryBlocked(std::string_view Code);

}  // namespace morvane
