// The supervisor program "talvosup NAME" that the service manager starts for each service start.
// It detaches from its caller (its first process exits once the service program has been
// executed, the second becomes a session leader), runs the service program, and when that ends
// without having reported "stopped" follows the service's failure actions: it restarts the
// program after the action's delay, or records the service as stopped. SIGTERM to the supervisor
// forwards the stop to a running service, or cancels a pending restart.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

// talvosup's main.
int RunSupervisor(int argc, char** argv);

// The exit status of talvosup's first process: 0 when the service program runs, else the
// Windows error code when it fits, else 1 (ERROR_PROCESS_ABORTED).
int SupervisorExitStatus(uint32_t windowsError);
uint32_t SupervisorExitError(int exitStatus);
uint32_t WindowsErrorFromErrno(int error);

}  // namespace platform
