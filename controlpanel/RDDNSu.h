// Date helper of the DNS redirection unit.
#pragma once

namespace morvane {

// The date-time (days since 1899-12-30) that many minutes after When.
double AddMinutes(double When, double Minutes);

}  // namespace morvane
