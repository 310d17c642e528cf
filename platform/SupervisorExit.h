// How talvosup's first process tells the service manager that launched it whether the service
// program runs: its exit status carries the Windows error of the failed start.
#pragma once

#include <cstdint>

namespace platform {

// The exit status of talvosup's first process: 0 when the service program runs, else the
// Windows error code when it fits, else 1 (ERROR_PROCESS_ABORTED).
int SupervisorExitStatus(uint32_t windowsError);
uint32_t SupervisorExitError(int exitStatus);
// The Windows error for the errno of a program that could not be started.
uint32_t WindowsErrorFromErrno(int error);

}  // namespace platform
