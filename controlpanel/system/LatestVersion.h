// The control panel's own version and the check for a newer one on the maker's web site.
#pragma once

#include <string>

namespace morvane {

// The four numbers of this build's version, joined by dots.
std::string ControlPanelVersion();
// The version of a program file of this build: the build's version; "" when the file is missing.
std::string ProgramFileVersion(const std::string& FileName);

// Fetches "qv11version.txt" from the maker's web site. The caller passes the running version and
// gets the newest back when the file's text, lines ended by CR LF, is longer than 5 characters.
// True without a fetch while the machine has no address but loopback; false on a failed fetch,
// leaving Version as it was.
bool GetLatestVersion(std::string& Version);

// Where the version file is fetched from; the maker's web site unless a test moves it.
std::string VersionFileURL();
void SetVersionFileURL(const std::string& Url);

}  // namespace morvane
