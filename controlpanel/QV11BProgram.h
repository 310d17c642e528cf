// The control panel program: module start-up, the single-instance guard, the administrator test
// and the password, then the windows until the main window closes.
#pragma once

#include <functional>

namespace morvane {

class TForm1;

// Started, when given, gets the main window once it is shown (the process-level tests drive it).
int RunQV11B(int argc, char** argv, const std::function<void(TForm1&)>& Started = {});

}  // namespace morvane
