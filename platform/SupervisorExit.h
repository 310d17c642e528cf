// What the service manager and talvosup say to each other: the option that makes a supervisor
// adopt a running service, and how talvosup's first process tells the manager that launched it
// whether the service program runs (its exit status carries the Windows error of a failed start).
#pragma once

#include <cstdint>

namespace platform {

// "talvosup --adopt NAME": takes over the running service process NAME whose supervisor has ended.
inline constexpr const char* kAdoptOption = "--adopt";

// The exit status of talvosup's first process: 0 when the service program runs, else the
// Windows error code when it fits, else 1 (ERROR_PROCESS_ABORTED).
int SupervisorExitStatus(uint32_t windowsError);
uint32_t SupervisorExitError(int exitStatus);
// The Windows error for the errno of a program that could not be started.
uint32_t WindowsErrorFromErrno(int error);

}  // namespace platform
