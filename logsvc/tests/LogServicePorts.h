// The log service's ports are fixed, so the tests that run the service take turns: one holder
// of this lock per network namespace at a time. The control panel's tests take it by the same
// name.
#pragma once

#include "platform/testing/NamespaceLock.h"

namespace morvane::testing {

class LogServicePorts : public platform::testing::NamespaceLock {
 public:
  LogServicePorts() : NamespaceLock("morvane-logsvc-ports") {}
};

}  // namespace morvane::testing
