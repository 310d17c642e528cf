/*
 * Writes a single zeroed utmp USER_PROCESS record for the user on tty1 as the whole of run/utmp
 * under the test root.
 */
#include "platform/testing/ConsoleLogin.h"

#include <utmp.h>

#include <algorithm>
#include <cstring>

namespace platform::testing {

void LogOnAtConsole(const TempRoot& root, const std::string& user) {
  utmp record;
  std::memset(&record, 0, sizeof record);
  record.ut_type = USER_PROCESS;
  // A name longer than ut_user is cut to its size and left without a terminating zero.
  std::memcpy(record.ut_user, user.data(), std::min(user.size(), sizeof record.ut_user));
  std::memcpy(record.ut_line, "tty1", 4);
  root.WriteFile("run/utmp", std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

}  // namespace platform::testing
