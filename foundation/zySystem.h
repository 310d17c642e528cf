// Facts about the running system and program, set when the program starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The Windows platform identifier of the NT family, whose behaviour (services, accounts,
// security) this system has.
constexpr int VER_PLATFORM_WIN32_NT = 2;

// Set during static initialization, before main. WinVersion is the kernel's major version x 256
// + minor version (Linux 6.1 gives 0x0601); both stay 0 when the kernel version cannot be read.
extern int WinVersion;
extern int WinPlatform;
// The command line after the program name, as a Windows command line of the same arguments
// would read: arguments with blanks or quotes are quoted.
extern std::string CmdLineTail;

// The Windows command line that passes these arguments (program name first).
std::string WindowsCommandLine(const std::vector<std::string>& arguments);
// The command line without the program name: a quoted name ends at its closing quote, an
// unquoted one at the first blank; the blanks after it are skipped.
std::string CommandLineTail(std::string_view commandLine);
// Major x 256 + minor of a kernel release text such as "6.1.0-18-amd64"; -1 when unreadable.
int VersionOfRelease(std::string_view release);

}  // namespace morvane
