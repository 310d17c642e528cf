// The supervisor program "talvosup NAME" that the service manager starts for each service start.
// It detaches from its caller (its first process exits once the service program has been
// executed, the second becomes a session leader), runs the service program, and when that ends
// without having reported "stopped" follows the service's failure actions: it restarts the
// program after the action's delay, or records the service as stopped. SIGTERM to the supervisor
// forwards the stop to a running service, or cancels a pending restart.
#pragma once

namespace platform {

// talvosup's main.
int RunSupervisor(int argc, char** argv);

}  // namespace platform
