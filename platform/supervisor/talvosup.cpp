// talvosup NAME: runs the service NAME for the service manager and restarts it after a crash.
#include "platform/ServiceSupervisor.h"

int main(int argc, char** argv) {
  return platform::RunSupervisor(argc, argv);
}
