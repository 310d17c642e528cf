// What both windowed programs do at start, once their application object exists and before
// their first window: the single-instance guard (taken with StartPrevInst before the application
// object), message boxes as dialogs where a desktop shows them, and the administrator test.
#pragma once

#include <optional>

namespace morvane {

// The exit code when the program ends here: 1 when the program does not run as root (the
// administrator test, made first: root owns the settings store, the data tree and the services),
// after the refusal box; 0 for a later instance, which has brought the first forward. Nothing
// when the program goes on. Message boxes become Qt dialogs; on the offscreen and minimal
// platforms, where nobody can see a window, they stay on standard output.
std::optional<int> RunStartChecks();

}  // namespace morvane
