// talvofsv: the filter service "TALVOFSV" and its command line.
#include "filtersvc/service/talvoFiltCommon.h"
#include "foundation/Startup.h"

int main(int argc, char** argv) {
  morvane::StartFoundation();
  return morvane::RunServiceProgram(morvane::FilterServiceProgram(), argc, argv);
}
