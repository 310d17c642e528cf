// Tests of dotted IPv4 address texts.
#pragma once

#include <string>

namespace morvane {

// Four "."-separated parts, each read as StrToInt reads a number (leading blanks, a sign, "$"
// or "0x" for hexadecimal) and within 0..255; at most 15 characters before trimming. Text after
// the fourth part is not looked at, so "1.2.3.4.5" passes. Never throws.
bool IsValidIP(const std::string& text);

// Whether the address lies in the subnet, given as "network/prefix" (1..32) or
// "network/dotted mask"; true as well when both texts are equal ignoring case. Never throws.
bool IsIPInSubnet(const std::string& address, const std::string& subnet);

// The host of a URL, lower-cased and without a leading "www.": the text between the first "//"
// and the next "/"; empty when either is missing.
std::string GetURLDomain(const std::string& URL);

// The local host name and its first IPv4 address; false with the address empty when the name
// cannot be read or resolved (ErrorText names a failure of the name's reading).
bool GetLocalHostInfo(std::string& HostName, std::string& Address, std::string& ErrorText);

}  // namespace morvane
