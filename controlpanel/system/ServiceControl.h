// How the control panel reaches the services: their programs' command lines, the process list
// and the start type kept by the service manager.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The program file of the service name in the program folder, its name compared ignoring case;
// the folder + the name as given when no file matches.
std::string ServiceProgramFile(std::string_view Name);

// Whether a process of this machine runs the program file of that name, or of that full path,
// both compared ignoring case.
bool IsProcessRunning(std::string_view Name);
// Whether the full program path of some process of this machine contains the text, ignoring case.
bool IsProgramPathListed(std::string_view Text);

// Starts the program with the arguments, without a shell, in a process group of its own; waits
// for it to end when Wait is set. A program that cannot be started is ignored.
void ExecNewProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                    bool Wait);

// Sets the service's start type to automatic, or to on demand; whether the service exists.
bool SetServiceStartAuto(std::string_view Name);
bool SetServiceStartDemand(std::string_view Name);

}  // namespace morvane
