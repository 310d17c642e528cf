// The filter service's program block: the services' shared command line with the filter
// service's names in it.
#pragma once

#include "foundation/ServiceCommandLine.h"

namespace morvane {

// talvofsv's program: usage box captioned "TALVOFSV", query box captioned with the display
// name; an error of a command ends the program with exit code 1 and no message.
ServiceProgram FilterServiceProgram();

}  // namespace morvane
