// The machine's TCP and UDP endpoints with the process that owns each, as text lines.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Whether the socket tables can be read (the system's /proc/net tables).
bool IsIpHlpApiLoaded();
// Appends nothing to Text but replaces it: one line per endpoint, "pid\tport\tTCP\tremote
// endpoint padded to 21\tprogram" for TCP and "pid\tport\tUDP\t*:*\tprogram" for UDP, each
// ended by CR LF. A row that cannot be read is left out.
void ListTcpConnections(std::string& Text);
// "[System Process]" for 0 and for a process that cannot be looked at, "System" for one without
// a program file (a kernel thread), else the full path of its program, "unknown" when unreadable.
std::string GetProcessName(int ProcessId);
// The dotted text of an address whose most significant byte comes first.
std::string FormatIPv4(uint32_t Address);
// The two low bytes swapped, the upper half kept.
uint32_t SwapPortBytes(uint32_t Value);

}  // namespace morvane
