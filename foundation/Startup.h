// The start-up of the shared modules, in the order every program runs them before its own
// work: system facts and command line (set before main), the install identifier and settings
// key, the data folders. Runs on the main thread before any other thread starts.
#pragma once

namespace morvane {

void StartFoundation();

}  // namespace morvane
