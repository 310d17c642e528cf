// Limits of the running process that a program sets for itself.
#pragma once

namespace platform {

// Lets the process open as many files as the system allows it (the soft limit of open
// descriptors up to the hard one): a service that holds a connection per program runs out
// late rather than at the small default. False when the limit could not be read or set.
bool RaiseOpenFileLimit();

}  // namespace platform
