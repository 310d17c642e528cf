// The start of a service program, shared by the three services: the usage box, the service
// commands of the command line, or the service itself under the service manager.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ServiceModule.h"

namespace morvane {

// What becomes of an error raised by a command or by the service's run.
enum class CommandErrorHandling {
  ExitCodeOne,          // exit code 1, no message
  MessageUnlessSilent,  // with "silent" exit code 1; else a message box, exit code unchanged
};

struct ServiceProgram {
  std::string ServiceName;  // caption of the usage box
  std::string DisplayName;  // caption of the query box and of error boxes
  // Creates the service object; called only when a command or the service is to run.
  std::function<std::unique_ptr<platform::ServiceModule>()> CreateModule;
  CommandErrorHandling Errors = CommandErrorHandling::ExitCodeOne;
};

// The program block; returns the process's exit code.
int RunServiceProgram(const ServiceProgram& Program, int argc, char** argv);

}  // namespace morvane
