// The two fixed lists the administrator picks the password-recovery questions from.
#pragma once

#include "foundation/StringList.h"

namespace morvane {

// Filled by StartQVPWStuf before the program's other threads start; read-only afterwards.
extern TStringList SecurityQuestions1;
extern TStringList SecurityQuestions2;

// Builds both lists, twelve questions each; a list already built is left as it is.
void StartQVPWStuf();

}  // namespace morvane
