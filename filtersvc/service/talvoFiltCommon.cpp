/*
 * Builds the filter service's program block: its names, a factory for its TzqsServiceSvc module,
 * and exit code one on a command error.
 */
#include "filtersvc/service/talvoFiltCommon.h"

#include "filtersvc/service/talvoFiltSvService.h"

namespace morvane {

ServiceProgram FilterServiceProgram() {
  ServiceProgram program;
  program.ServiceName = kFilterServiceName;
  program.DisplayName = kFilterServiceDisplayName;
  program.CreateModule = [] { return std::make_unique<TzqsServiceSvc>(); };
  program.Errors = CommandErrorHandling::ExitCodeOne;
  return program;
}

}  // namespace morvane
