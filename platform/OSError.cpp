/*
 * Turns a Windows error code into the message text the programs show, using the wording Windows
 * gives for the codes they use. A code that is not listed, N, reads "System error N." instead.
 * Success has its own entry, so ERROR_SUCCESS never falls through to the numbered text.
 */
#include "platform/OSError.h"

namespace platform {

std::string SysErrorMessage(uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_BAD_EXE_FORMAT:
      // The %1 stays in the text; nothing here fills it in.
      return "%1 is not a valid Win32 application.";
    case ERROR_REGISTRY_CORRUPT:
      // Windows blames its registry files; here the registry is the settings store's one file.
      return "The settings store (registry) is damaged.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it has no "
             "enabled devices associated with it.";
    case ERROR_CIRCULAR_DEPENDENCY:
      return "Circular service dependency was specified.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "The service process could not connect to the service controller.";
    case ERROR_PROCESS_ABORTED:
      return "The process terminated unexpectedly.";
    case ERROR_SERVICE_DEPENDENCY_FAIL:
      return "The dependency service or group failed to start.";
    case ERROR_SERVICE_EXISTS:
      return "The specified service already exists.";
    case ERROR_SERVICE_DEPENDENCY_DELETED:
      return "The dependency service does not exist or has been marked for deletion.";
  }
  // The number prints as uint32_t gives it: unsigned and in decimal.
  return "System error " + std::to_string(code) + ".";
}

}  // namespace platform
