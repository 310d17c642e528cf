// talvolsv: the log service "TALVOLSV" and its command line.
#include "foundation/ServiceCommandLine.h"
#include "foundation/Startup.h"
#include "logsvc/talvoLogCommon.h"

int main(int argc, char** argv) {
  morvane::StartFoundation(morvane::WithLogSenders::kNo);
  return morvane::RunServiceProgram(morvane::logsvc::LogServiceProgram(), argc, argv);
}
