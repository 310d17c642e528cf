// The user at the machine's console, for tests of what carries the interactive user's name:
// a utmp login record on tty1 under the test's private root.
#pragma once

#include <string>

#include "platform/testing/TempRoot.h"

namespace platform::testing {

// Makes `user` the interactive user (written "HOST\user"); replaces any earlier login.
void LogOnAtConsole(const TempRoot& root, const std::string& user);

}  // namespace platform::testing
