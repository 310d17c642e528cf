// The two prepared texts the control panel writes over the machine's hosts file: the standard
// text that maps no search engine and the safe-search text that pins the search engines' names
// to their safe-search addresses. Lines end in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

const std::string& HostsStandardText();
const std::string& HostsSafeSearchText();

// HostsDir + "hosts".
std::string HostsFileName();
// The hosts file's content with the text as this system's marked block: the machine owner's
// lines outside the block (the host's own name, printers) stay as they are, in their place
// before it.
std::string HostsFileWith(std::string_view current, std::string_view text);
// Writes the text as this system's block of the hosts file, replacing the file at once and only
// when its content changes; a file that cannot be replaced (a mount point) is written in place.
// Raises std::runtime_error, with the reason, when it cannot be read or written.
void WriteHostsText(const std::string& text);

}  // namespace morvane
