// The log service's program block: the services' shared command line with the log service's
// names in it.
#pragma once

#include "foundation/ServiceCommandLine.h"

namespace morvane::logsvc {

// talvolsv's program: usage box captioned "TALVOLSV", query and error boxes captioned with the
// display name, command errors shown unless "silent".
ServiceProgram LogServiceProgram();

}  // namespace morvane::logsvc
