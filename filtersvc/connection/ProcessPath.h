// The program file of a process that a connection or socket belongs to, as the handlers name
// it in their decisions and lines.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The full path of the process's program file into `Path`. False, with `Path` left as it was,
// when the process does not exist or may not be looked at.
bool GetProcessPath(uint32_t ProcessId, std::string& Path);

// GetProcessPath's path, or "System" when it fails.
std::string ProgramPathOrSystem(uint32_t ProcessId);

// The program's file name without its extension, upper-cased: "/usr/bin/web.browser" gives
// "WEB".
std::string ProgramBaseName(const std::string& Path);

}  // namespace morvane
