// The running processes as a process snapshot shows them: id, program file and owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessInfo {
  int pid = 0;
  std::string programPath;  // full path of the program file; empty when it cannot be read
  std::string programName;  // its file name part (from the command line when the path is unknown)
  uint32_t ownerUid = 0;    // effective uid
  std::string owner;        // ProcessOwnerName of it: "SYSTEM" for uid 0
};

// Every process of /proc, in ascending pid order. Processes that end while they are read are
// left out.
std::vector<ProcessInfo> ListProcesses();

// The processes of this machine. With MORVANE_ROOT set, a test's private machine: only the
// processes started under the same root (read from their environment); unset, every process.
std::vector<ProcessInfo> ListMachineProcesses();

// The processes whose program file name equals the name, compared ignoring case.
std::vector<ProcessInfo> FindProcessesByProgramName(std::string_view programName);

}  // namespace platform
