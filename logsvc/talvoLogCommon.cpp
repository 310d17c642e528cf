/*
 * Builds the log service's program block: its service and display names, a factory that makes a
 * fresh TzqsServiceSvc, and errors shown unless silent.
 */
#include "logsvc/talvoLogCommon.h"

#include "logsvc/talvoLogSvService.h"

namespace morvane::logsvc {

ServiceProgram LogServiceProgram() {
  ServiceProgram program;
  program.ServiceName = kLogServiceName;
  program.DisplayName = kLogServiceDisplayName;
  program.CreateModule = [] { return std::make_unique<TzqsServiceSvc>(); };
  program.Errors = CommandErrorHandling::MessageUnlessSilent;
  return program;
}

}  // namespace morvane::logsvc
