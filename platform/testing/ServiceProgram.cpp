/*
 * Runs a service program's command line through RunProgram with a fixed extra environment, and
 * reads the service manager's status and the event log for one named service. WaitForQuery repeats
 * Query until it returns the expected code.
 */
#include "platform/testing/ServiceProgram.h"

#include <regex>

#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/WaitUntil.h"

namespace platform::testing {

ServiceProgram::ServiceProgram(std::string program, std::string serviceName,
                               std::vector<std::pair<std::string, std::string>> environment)
    : program_(std::move(program)),
      serviceName_(std::move(serviceName)),
      environment_(std::move(environment)) {}

ProgramResult ServiceProgram::Run(const std::vector<std::string>& args) const {
  return RunProgram(program_, args, environment_);
}

int ServiceProgram::Query() const {
  return Run({"/query", "/silent"}).exitCode;
}

bool ServiceProgram::WaitForQuery(int expected, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return Query() == expected; }, limit);
}

pid_t ServiceProgram::ServicePid() const {
  ServiceStatus status;
  ServiceManager::QueryServiceStatus(serviceName_, status);
  return status.processId;
}

std::string ServiceProgram::EventLogWithStopsMarked() const {
  // The pattern matches a whole log line up to its newline, so "stop\n" keeps the line count. The
  // service name goes into the regex as is, so characters such as '.' in it act as regex syntax.
  const std::regex stop("[^\n]* Information " + serviceName_ +
                        ": The service is stopping on SIG[A-Z]+ from process [0-9]+\\.\n");
  return std::regex_replace(ReadFile(SystemPaths::EventLogFile()), stop, "stop\n");
}

}  // namespace platform::testing
