// The user's hosts file, which the control panel saves to `QVstate` in the same folder while
// filtering is suspended: the filter service puts it back once filtering is on again.
#pragma once

namespace morvane {

// Copies `QVstate` over the hosts file and deletes it; does nothing without it. Errors are
// ignored. Service thread.
void RestoreHostsFile();

}  // namespace morvane
