// The supervisor program "talvosup NAME" that the service manager starts for each service start.
// It detaches from its caller (its first process exits once the service program has been
// executed, the second becomes a session leader), runs the service program, and when that ends
// without having reported "stopped" follows the service's failure actions: it restarts the
// program after the action's delay, or records the service as stopped. SIGTERM to the supervisor
// forwards the stop to a running service, or cancels a pending restart.
//
// No single kill leaves a service unguarded, with or without an init system to restart talvosup:
// the service process watches its supervisor (a pidfd, ServiceModule) and, when it ends first,
// runs "talvosup --adopt NAME". That one records itself as the service's supervisor, waits for
// the process it did not start through a pidfd, and from its end on works as any supervisor
// (the run record, not an exit status, tells a stop from a crash). It adopts only a living
// process that no living supervisor guards, so two never guard one service.
//
// A registry damaged while the service runs does not leave it down: a restart runs the program
// read at the start, and when the failure actions cannot be read (the store or the value is
// damaged, or the value has gone since the start) the crash is met with kRestartAtOnce.
#pragma once

namespace platform {

// talvosup's main.
int RunSupervisor(int argc, char** argv);

}  // namespace platform
