// The scramble of the system's data files: every byte of a gzip member is transformed with a
// running byte and a fixed 16-byte table, so each stored byte depends on all earlier ones.
#pragma once

#include <string>

namespace morvane {

void ScrambleBytes(std::string& bytes);
void UnscrambleBytes(std::string& bytes);

}  // namespace morvane
