// talvousv: the update service "TALVOUSV" and its command line.
#include "foundation/ServiceCommandLine.h"
#include "foundation/Startup.h"
#include "updatesvc/talvoUpdCommon.h"

int main(int argc, char** argv) {
  morvane::StartFoundation(morvane::WithLogSenders::kUpdateService);
  return morvane::RunServiceProgram(morvane::updatesvc::UpdateServiceProgram(), argc, argv);
}
