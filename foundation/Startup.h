// The start-up of the shared modules, in the order every program runs them before its own
// work: system facts and command line (set before main), the time zone, the install identifier and
// settings key, the report client, the data folders, and the UDP log senders with the ad-blocker
// file log. Runs on the main thread before any other thread starts.
#pragma once

namespace morvane {

// The log service and the support helper carry no UDP log senders; the update service carries
// its own variant of them and no ad-blocker file log.
enum class WithLogSenders { kNo, kYes, kUpdateService };

void StartFoundation(WithLogSenders logSenders = WithLogSenders::kYes);

}  // namespace morvane
