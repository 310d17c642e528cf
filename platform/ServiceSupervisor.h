// The supervisor program "talvosup NAME" that the service manager starts for each service start.
// It detaches from its caller (its first process exits once the service program has been
// executed, the second becomes a session leader), runs the service program, and when that ends
// without having reported "stopped" follows the service's failure actions: it restarts the
// program after the action's delay, or records the service as stopped. SIGTERM to the supervisor
// forwards the stop to a running service, or cancels a pending restart.
//
// A registry damaged while the service runs does not leave it down: a restart runs the program
// read at the start, and when the failure actions cannot be read (the store or the value is
// damaged, or the value has gone since the start) the crash is met with kRestartAtOnce.
#pragma once

namespace platform {

// talvosup's main.
int RunSupervisor(int argc, char** argv);

}  // namespace platform
