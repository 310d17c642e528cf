// The update service's program block: the services' shared command line with the update
// service's names in it.
#pragma once

#include "foundation/ServiceCommandLine.h"

namespace morvane::updatesvc {

// talvousv's program: usage box captioned "TALVOUSV", query and error boxes captioned with the
// display name, command errors shown unless "silent".
ServiceProgram UpdateServiceProgram();

}  // namespace morvane::updatesvc
