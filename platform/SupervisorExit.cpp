/*
 * Converts between the Windows error of a supervised program's start and a process exit status,
 * both ways, and maps an errno onto the nearest Windows error.
 */
#include "platform/SupervisorExit.h"

#include <cerrno>

#include "platform/OSError.h"

namespace platform {

int SupervisorExitStatus(uint32_t windowsError) {
  if (windowsError == ERROR_SUCCESS) return 0;
  // An exit status carries only 0..255, and 1 reads back as ERROR_PROCESS_ABORTED in
  // SupervisorExitError, so 5 stays 5 while 1 and 300 both become 1.
  return windowsError < 256 && windowsError != 1 ? static_cast<int>(windowsError) : 1;
}

uint32_t SupervisorExitError(int exitStatus) {
  if (exitStatus == 0) return ERROR_SUCCESS;
  return exitStatus == 1 ? ERROR_PROCESS_ABORTED : static_cast<uint32_t>(exitStatus);
}

uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_PROCESS_ABORTED;
  }
}

}  // namespace platform
