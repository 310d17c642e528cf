// The two prepared texts the control panel writes over the machine's hosts file: the standard
// text that maps no search engine and the safe-search text that pins the search engines' names
// to their safe-search addresses. Lines end in CR LF.
#pragma once

#include <string>
#include <vector>

namespace morvane {

const std::string& HostsStandardText();
const std::string& HostsSafeSearchText();

// HostsDir + "hosts".
std::string HostsFileName();
// Replaces the whole hosts file by the text; raises std::runtime_error when it cannot be written.
void WriteHostsText(const std::string& text);

}  // namespace morvane
