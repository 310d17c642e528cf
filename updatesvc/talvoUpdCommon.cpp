/*
 * Fills the shared command line's program block with the update service's names, a factory making
 * its service module, and errors shown unless silent.
 */
#include "updatesvc/talvoUpdCommon.h"

#include "updatesvc/talvoUpdSvService.h"

namespace morvane::updatesvc {

ServiceProgram UpdateServiceProgram() {
  ServiceProgram program;
  program.ServiceName = kUpdateServiceName;
  program.DisplayName = kUpdateServiceDisplayName;
  program.CreateModule = [] { return std::make_unique<TzqsServiceSvc>(); };
  program.Errors = CommandErrorHandling::MessageUnlessSilent;
  return program;
}

}  // namespace morvane::updatesvc
