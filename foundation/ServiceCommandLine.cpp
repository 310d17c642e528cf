#include "foundation/ServiceCommandLine.h"

#include <exception>
#include <string>
#include <vector>

#include "foundation/ZqSvCom.h"
#include "platform/MessageBox.h"

namespace morvane {

int RunServiceProgram(const ServiceProgram& Program, int argc, char** argv) {
  int exitCode = 0;
  std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);

  if (FindCmdLineSwitch(params, "help") || FindCmdLineSwitch(params, "?")) {
    ShowUsage(Program.ServiceName, Program.DisplayName);
    return exitCode;
  }
  if (FindCmdLineSwitch(params, "config") || FindCmdLineSwitch(params, "monitor")) {
    return exitCode;
  }

  try {
    std::unique_ptr<platform::ServiceModule> module = Program.CreateModule();
    if (!ProcessCommandLine(*module, params, exitCode)) {
      // Run has written why it could not run. A failed run is never a success, but the state
      // that "/query /silent" put into the exit code stays.
      if (module->Run() != platform::ERROR_SUCCESS && exitCode == 0) exitCode = 1;
    }
  } catch (const std::exception& error) {
    if (Program.Errors == CommandErrorHandling::ExitCodeOne ||
        FindCmdLineSwitch(params, "silent")) {
      exitCode = 1;
    } else {
      platform::MessageBox(error.what(), Program.DisplayName,
                           platform::MB_OK | platform::MB_ICONERROR);
    }
  }
  return exitCode;
}

}  // namespace morvane
