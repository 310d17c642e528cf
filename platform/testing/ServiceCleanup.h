// Ends every service process and supervisor that the service manager recorded under the current
// MORVANE_ROOT, so that a test leaves nothing running. Declare it after the test's TempRoot: it
// must act before the root is removed.
#pragma once

namespace platform::testing {

class ServiceCleanup {
 public:
  ServiceCleanup() = default;
  ~ServiceCleanup() { KillAll(); }
  ServiceCleanup(const ServiceCleanup&) = delete;
  ServiceCleanup& operator=(const ServiceCleanup&) = delete;

  // SIGKILL to each recorded supervisor's process group (the supervisor and the service
  // programs it runs) and to each recorded service process; waits until they are gone.
  static void KillAll();
};

}  // namespace platform::testing
