// talvosup NAME: runs the service NAME for the service manager and restarts it after a crash.
// talvosup --automatic: the machine's start, which starts every service of start type Auto.
#include <cstring>
#include <iostream>

#include "platform/OSError.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceSupervisor.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--automatic") == 0) {
    uint32_t error = platform::ServiceManager::StartAutomaticServices();
    if (error == platform::ERROR_SUCCESS) return 0;
    std::cerr << "talvosup: " << platform::SysErrorMessage(error) << "\n";
    return 1;
  }
  return platform::RunSupervisor(argc, argv);
}
