// The single-instance guard: a lock named "PREVINST:" + the program's default title that the
// first instance holds for its whole life. A later instance asks the first to come forward and
// ends; the first answers only while its title is still that default one.
#pragma once

#include <string>

namespace morvane {

// "PREVINST:" + the default title: the program file's name without its extension.
std::string GetPrevInstMutexName();
// Takes the lock when no other instance holds it. A lock that cannot be taken counts as held.
void StartPrevInst();
bool IsFirstInstance();
// The first instance listens for later instances' requests (needs the application object).
void ListenForLaterInstances();
// The first instance comes forward itself; a later one asks the first to come forward.
void ActivatePrevInstance();

}  // namespace morvane
