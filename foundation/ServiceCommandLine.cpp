#include "foundation/ServiceCommandLine.h"

#include <strings.h>

#include <exception>

#include "foundation/ZqSvCom.h"
#include "platform/MessageBox.h"

namespace morvane {

bool FindCmdLineSwitch(const std::vector<std::string>& Params, std::string_view Switch) {
  for (const std::string& param : Params) {
    if (param.size() < 1 + Switch.size() || (param[0] != '-' && param[0] != '/')) continue;
    if (strncasecmp(param.data() + 1, Switch.data(), Switch.size()) != 0) continue;
    size_t after = 1 + Switch.size();
    if (after == param.size() || param[after] == ':' || param[after] == '=') return true;
  }
  return false;
}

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
