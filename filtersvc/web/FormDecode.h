// Values of a posted form body, as the social-post log cuts them out.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The text between the first occurrence of Key (such as "status=") and the next "&" after it;
// empty when the key is missing or no "&" follows it.
std::string_view FormFieldText(std::string_view Body, std::string_view Key);

// "%" and two hexadecimal digits give that byte, "+" a blank, "&" CR LF; every other character,
// a "%" without two hexadecimal digits included, stays.
std::string URLDecode(std::string_view Text);

}  // namespace morvane
