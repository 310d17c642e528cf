// The rule list the driver has in force, kept in a file of its own so that a driver started
// after a crash knows what its predecessor's table intercepted.
#pragma once

#include <string>
#include <vector>

#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace netfilter {

// One line per rule; the file is replaced whole. False when it could not be written.
bool SaveRules(const std::string& path, const std::vector<talvolib::Rule>& rules);
// The rules of a file SaveRules wrote; none when it is missing. A line that does not read as a
// rule ends the list there: what precedes it is a prefix of the rules in force.
std::vector<talvolib::Rule> LoadRules(const std::string& path);

}  // namespace netfilter
